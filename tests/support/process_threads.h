#pragma once
// How many threads this process has, for tests that no thread is left
// behind.
#include <chrono>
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

// The threads of this process once those joined have left the system's
// list: a joined thread may stay listed a moment while the system ends it.
// Waits up to two seconds for no more than expected to be listed.
inline std::size_t threads_once_settled(std::size_t expected) {
  std::size_t n = process_threads();
  for (int tries = 0; n > expected && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = process_threads();
  }
  return n;
}

}  // namespace kelvane::test
