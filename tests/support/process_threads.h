#pragma once
// How many threads this process has, for tests that no thread is left
// behind.
#include <cstddef>
#include <filesystem>
#include <thread>

namespace kelvane::test {

// The threads of this process, where the system tells (0: it does not).
// A thread is made and joined first: a sanitizer's runtime starts a thread
// of its own with the first.
inline std::size_t process_threads() {
#ifdef __linux__
  std::thread([] {}).join();
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
#else
  return 0;
#endif
}

}  // namespace kelvane::test
