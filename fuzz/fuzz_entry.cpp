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

// Freed memory is held back for use-after-free checks; the sanitizer's
// default of 256 MiB, spread over the allocator's size classes, takes the
// decoders' targets (a few MiB of buffers per run, several threads) close to
// the memory bound the runs are held to. 64 MiB still covers many runs.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
