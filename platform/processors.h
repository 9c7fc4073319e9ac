#pragma once
// How many processors this process may run on, and the threads it starts.
#include <cstddef>
#include <functional>
#include <memory>

namespace kelvane {

// The processors the process may run on: its CPU affinity where the host
// has one (taskset, a container's CPU set, a Windows affinity mask), else
// the processors online. At least 1.
unsigned available_processors();

// The stack a worker thread is given. Every road of the program (a
// conversion of any format and layout on a worker, its output written and
// moved) runs in 32 KiB and not in 16 KiB, measured in a release build;
// 512 KiB leaves sixteen times that, where the system would give each
// thread 8 MiB or more (a parallel run under a memory limit then needs
// little more than a serial one). Builds with sanitizers, whose stacks are larger, keep the
// system's default.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t worker_stack_size = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr std::size_t worker_stack_size = 0;
#else
constexpr std::size_t worker_stack_size = std::size_t{512} << 10;
#endif
#else
constexpr std::size_t worker_stack_size = std::size_t{512} << 10;
#endif

// A thread running work with a stack of stack_size bytes (0: the system's
// default). Throws std::system_error when the system starts none, as
// std::thread does. Joined by join(); it must be joined before it goes.
class worker_thread {
 public:
  worker_thread(std::function<void()> work, std::size_t stack_size = worker_stack_size);
  ~worker_thread();
  worker_thread(worker_thread&& other) noexcept;
  worker_thread& operator=(worker_thread&&) = delete;
  worker_thread(const worker_thread&) = delete;
  bool joinable() const { return state_ != nullptr; }
  void join();

 private:
  struct state;
  state* state_ = nullptr;
};

}  // namespace kelvane
