#include "platform/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <new>
#include <system_error>
#include <utility>

namespace kelvane {

namespace {

thread_local worker_pool* current_pool = nullptr;

// How long a helper watches for work before it sleeps: when newly started
// (a conversion's walk and set-up), and after a task.
constexpr long first_wait_us = 2000;
constexpr long later_wait_us = 100;

}  // namespace

worker_pool::~worker_pool() { shut_down(); }

void worker_pool::start(unsigned count, std::size_t stack_size) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (started_ || count == 0) return;
  started_ = true;
  stack_size_ = stack_size;
  awake_ = available_processors() > count + 1;
  try {
    threads_.reserve(count);
    planned_ = count;
    spawning_ = true;
    threads_.emplace_back([this] { helper(true); }, stack_size_);
  } catch (const std::system_error&) {
    planned_ = 0;
    spawning_ = false;
  } catch (const std::bad_alloc&) {
    planned_ = 0;
    spawning_ = false;
  }
}

unsigned worker_pool::planned() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stopping_ ? 0 : planned_;
}

unsigned worker_pool::running() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

unsigned worker_pool::offer(std::shared_ptr<pool_task> task, unsigned n) {
  unsigned tickets = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || planned_ == 0 || task == nullptr) return 0;
    tickets = std::min(n, planned_);
    offered_ = tickets != 0 ? std::move(task) : nullptr;
    tickets_ = tickets;
    signals_.fetch_add(1, std::memory_order_release);
  }
  if (tickets == 1)
    wake_.notify_one();
  else if (tickets > 1)
    wake_.notify_all();
  return tickets;
}

void worker_pool::withdraw(const pool_task* task) {
  std::shared_ptr<pool_task> dropped;  // let go of outside the lock
  const std::lock_guard<std::mutex> lock(mutex_);
  if (offered_.get() != task) return;
  dropped = std::move(offered_);
  tickets_ = 0;
}

void worker_pool::stop() {
  std::shared_ptr<pool_task> dropped;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped = std::move(offered_);
    tickets_ = 0;
    signals_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
}

void worker_pool::shut_down() {
  stop();
  std::vector<worker_thread> threads;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    spawned_.wait(lock, [&] { return !spawning_; });
    threads = std::move(threads_);
  }
  for (worker_thread& t : threads) t.join();
}

void worker_pool::helper(bool first) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (first) {
    // The others, one after another, made unlocked (nothing but shut_down,
    // which waits for this, touches threads_); each takes work as soon as
    // it runs.
    while (!stopping_ && threads_.size() < planned_) {
      lock.unlock();
      bool made = false;
      try {
        worker_thread t([this] { helper(false); }, stack_size_);
        lock.lock();
        threads_.push_back(std::move(t));  // reserved: does not throw
        made = true;
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
      if (!made) {
        lock.lock();
        planned_ = static_cast<unsigned>(threads_.size());
      }
    }
    spawning_ = false;
    spawned_.notify_all();
  }
  ++running_;
  // A helper waits for work awake for a while before it sleeps: a
  // processor that has slept long may take milliseconds to wake (a
  // virtual machine's, whose host has given its time to others), longer
  // than a conversion's walk and set-up, in which a newly started helper
  // waits. Only with processors to spare: a helper that waits awake on the
  // processor of the thread it waits for holds that thread back (measured
  // 1.5 times as slow on two processors).
  auto awake_for = std::chrono::microseconds(first_wait_us);
  for (;;) {
    if (!stopping_ && tickets_ == 0 && awake_) {
      const unsigned seen = signals_.load(std::memory_order_relaxed);
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + awake_for;
      for (unsigned k = 1; signals_.load(std::memory_order_acquire) == seen; ++k) {
        std::this_thread::yield();
        if (k % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
      }
      lock.lock();
    }
    awake_for = std::chrono::microseconds(later_wait_us);
    wake_.wait(lock, [&] { return stopping_ || tickets_ != 0; });
    if (stopping_) break;
    std::shared_ptr<pool_task> task = offered_;
    if (--tickets_ == 0) offered_.reset();
    lock.unlock();
    task->run();
    task.reset();
    lock.lock();
  }
  --running_;
}

worker_pool* worker_pool::current() { return current_pool; }

worker_pool::scope::scope(worker_pool* pool) : earlier_(current_pool) { current_pool = pool; }

worker_pool::scope::~scope() { current_pool = earlier_; }

}  // namespace kelvane
