#include "platform/processors.h"

#include <exception>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <process.h>

#include <bit>
#else
#include <climits>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef MAP_STACK
#define kelvane_map_stack MAP_STACK
#else
#define kelvane_map_stack 0
#endif
#ifdef __linux__
#include <sched.h>
#endif
#endif

namespace kelvane {

unsigned available_processors() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
#elif defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned online = std::thread::hardware_concurrency();
  return online == 0 ? 1 : online;
}

namespace {

// What a thread runs. The thread that made the thread frees it, once it
// has joined it: memory a thread frees makes the C library set up a heap
// of its own for that thread, mapping memory, and each change to the
// memory map holds back every other thread.
struct thread_start {
  std::function<void()> work;
};

}  // namespace

struct worker_thread::state {
  std::unique_ptr<thread_start> start;
#ifdef _WIN32
  HANDLE handle = nullptr;
#else
  pthread_t thread{};
  // The thread's own stack, when it was given a size: mapped here and
  // unmapped once the thread is joined. (The system keeps the stacks it
  // makes itself for threads to come, mapped, so a run that has ended its
  // threads would still hold their memory.)
  void* stack = nullptr;
  std::size_t stack_bytes = 0;
#endif
};

namespace {

#ifdef _WIN32
unsigned __stdcall run_thread(void* arg) {
#else
void* run_thread(void* arg) {
#endif
  static_cast<thread_start*>(arg)->work();
#ifdef _WIN32
  return 0;
#else
  return nullptr;
#endif
}

}  // namespace

worker_thread::worker_thread(std::function<void()> work, std::size_t stack_size) {
  auto start = std::make_unique<thread_start>();
  start->work = std::move(work);
  auto made = std::make_unique<state>();
#ifdef _WIN32
  // The size is the stack's reservation: the thread takes no more address
  // space than that.
  const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_thread, start.get(),
                                     stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (h == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  made->handle = reinterpret_cast<HANDLE>(h);
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  if (stack_size != 0) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = (stack_size + page - 1) / page * page;
#ifdef PTHREAD_STACK_MIN
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = static_cast<std::size_t>(PTHREAD_STACK_MIN);
#endif
    // One page more, below the stack and closed, so that running past the
    // stack's end faults at once.
    void* mapped = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kelvane_map_stack,
                        -1, 0);
    if (mapped == MAP_FAILED) {
      pthread_attr_destroy(&attr);
      throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
    }
    mprotect(mapped, page, PROT_NONE);
    made->stack = mapped;
    made->stack_bytes = size + page;
    pthread_attr_setstack(&attr, static_cast<char*>(mapped) + page, size);
  }
  const int error = pthread_create(&made->thread, &attr, run_thread, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) {
    if (made->stack != nullptr) munmap(made->stack, made->stack_bytes);
    throw std::system_error(error, std::generic_category());
  }
#endif
  made->start = std::move(start);  // freed by join()
  state_ = made.release();
}

worker_thread::worker_thread(worker_thread&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }

worker_thread::~worker_thread() {
  if (state_ != nullptr) std::terminate();  // as a std::thread that was not joined
}

void worker_thread::join() {
  if (state_ == nullptr) return;
#ifdef _WIN32
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
#else
  pthread_join(state_->thread, nullptr);
  if (state_->stack != nullptr) munmap(state_->stack, state_->stack_bytes);
#endif
  delete state_;
  state_ = nullptr;
}

}  // namespace kelvane
