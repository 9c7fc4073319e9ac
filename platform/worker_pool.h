#pragma once
// A few parked threads that parallel runs borrow instead of making their own.
//
// A conversion that may decode on several threads starts its helpers at its
// very beginning, while the input's directories are still being read (the
// first helper makes the others, so the caller goes on at once). A parallel
// run then offers its work to them and begins at once; when it ends, it
// waits only for helpers still inside one of its steps, never for a thread
// to exit: the others come back and park on their own time. The helpers
// are joined when the pool is shut down (its destructor at the latest), so
// no thread outlives the pool.
//
// One run at a time offers work to a pool; the pool may serve any number
// of runs, one after another.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/processors.h"

namespace kelvane {

// Work offered to a pool's helpers: each helper that takes it calls run()
// once. The pool holds it while a helper may still take it or run it.
class pool_task {
 public:
  virtual ~pool_task() = default;
  virtual void run() = 0;
};

class worker_pool {
 public:
  worker_pool() = default;
  ~worker_pool();  // shut_down()
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Asks for helpers up to count in all (once; later calls do nothing) and
  // returns at once: the threads are made by the first of them. Threads the
  // system refuses are simply fewer helpers.
  void start(unsigned count, std::size_t stack_size = worker_stack_size);
  // The helpers asked for (some may still be starting, or have been
  // refused); 0 before start() and after stop().
  unsigned planned() const;
  // The helpers running now.
  unsigned running() const;

  // Offers task to up to n helpers: parked ones take it at once, busy or
  // starting ones as they come. Replaces whatever is left of an earlier
  // offer. Returns how many may take it (0: none will; the pool is stopped
  // or has no helpers).
  unsigned offer(std::shared_ptr<pool_task> task, unsigned n);
  // Takes back what is left of task's offer (nothing if another offer has
  // replaced it); helpers that took it already run it to its end.
  void withdraw(const pool_task* task);

  // Asks every helper to exit once it is parked, and returns at once.
  void stop();
  // stop(), then waits for every helper to exit.
  void shut_down();

  // The pool the calling thread's conversion has set (scope), or null.
  static worker_pool* current();
  // While alive, current() on this thread answers pool.
  class scope {
   public:
    explicit scope(worker_pool* pool);
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

   private:
    worker_pool* earlier_;
  };

 private:
  void helper(bool first);

  mutable std::mutex mutex_;
  std::condition_variable wake_;    // an offer came, or stop
  std::condition_variable spawned_; // the first helper has made the others
  std::vector<worker_thread> threads_;
  std::size_t stack_size_ = 0;
  unsigned planned_ = 0;
  unsigned running_ = 0;
  bool started_ = false;
  bool awake_ = false;  // helpers wait awake a while before they sleep
  bool spawning_ = false;
  bool stopping_ = false;
  std::shared_ptr<pool_task> offered_;
  unsigned tickets_ = 0;  // helpers that may still take offered_
  std::atomic<unsigned> signals_{0};  // offers and stops made: what an awake helper watches
};

}  // namespace kelvane
