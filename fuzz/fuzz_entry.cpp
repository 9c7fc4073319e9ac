// The libFuzzer entry of one target; KELVANE_FUZZ_CHECK names its check.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harness/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem;
  if (!kelvane::fuzz::KELVANE_FUZZ_CHECK(data, size, &problem)) {
    std::fprintf(stderr, "kelvane fuzz check failed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
