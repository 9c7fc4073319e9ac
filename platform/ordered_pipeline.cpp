#include "platform/ordered_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <new>
#include <system_error>

namespace kelvane {

namespace {

// How long a thread with nothing to do watches for work before it sleeps:
// about a chunk's parse, the longest a thread waits for the join of the
// chunk before its own in a run that goes well. (Measured on 15 processors:
// a tenth off a 6 MP conversion; on two, waiting awake made it slower.)
constexpr long pipeline_awake_wait_us = 200;

}  // namespace

struct ordered_pipeline::shared {
  shared(std::size_t count, std::size_t window, std::size_t group, pipeline_steps steps)
      : count_(count), window_(std::max<std::size_t>(1, window)), group_(std::max<std::size_t>(1, group)),
        steps_(std::move(steps)), states_(new job_state[window_]), end_(count) {
    if (count_ == 0) over_flag_ = true;
  }

  void work();
  void join_ready(std::unique_lock<std::mutex>& lock);
  void deliver_ready(std::unique_lock<std::mutex>& lock);
  void end_run();
  // Runs one step unlocked.
  template <class Step>
  void step(std::unique_lock<std::mutex>& lock, Step&& s) {
    lock.unlock();
    s();
    lock.lock();
  }

  struct job_state {
    bool prepared = false;
    bool finished = false;
  };

  const std::size_t count_;
  const std::size_t window_;
  const std::size_t group_;
  const pipeline_steps steps_;
  std::unique_ptr<job_state[]> states_;  // job i at i % window_

  mutable std::mutex mutex_;
  std::condition_variable ready_;  // work may have come, or the run ended
  std::condition_variable over_;   // the run ended
  bool started_ = false;
  std::size_t end_;                // jobs needed: count_, or one past the last
  std::size_t next_prepare_ = 0;
  std::size_t prepared_count_ = 0;
  std::size_t next_join_ = 0;
  std::size_t next_finish_ = 0;
  std::size_t delivered_ = 0;
  std::atomic<unsigned> changes_{0};  // work made or the run ended: what an awake waiter watches
  bool awake_ = false;                // threads wait awake a while before they sleep

  bool joining_ = false;
  bool delivering_ = false;
  bool stopped_ = false;
  bool over_flag_ = false;
  int status_ = 0;
};

ordered_pipeline::ordered_pipeline(std::size_t count, std::size_t window, std::size_t group, pipeline_steps steps)
    : s_(std::make_unique<shared>(count, window, group, std::move(steps))) {}

std::unique_ptr<ordered_pipeline> ordered_pipeline::make(std::size_t count, std::size_t window, std::size_t group,
                                                         pipeline_steps steps) noexcept {
  try {
    return std::make_unique<ordered_pipeline>(count, window, group, std::move(steps));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ordered_pipeline::~ordered_pipeline() {
  for (worker_thread& t : threads_)
    if (t.joinable()) t.join();
}

void ordered_pipeline::spawn(unsigned count) {
  shared* const s = s_.get();
  const std::lock_guard<std::mutex> lock(s->mutex_);
  try {
    threads_.reserve(count);
    for (unsigned t = 0; t < count; ++t) threads_.emplace_back([s] { s->work(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // The threads wait until all have been asked for: a thread that starts
  // working while others are still being made only slows their making.
  s->started_ = true;
}

namespace {

// Whether threads of a run of threads may wait awake: only with processors
// to spare, or a waiting thread may hold back the one it waits for.
bool spare_processors(unsigned threads) { return available_processors() > threads; }

}  // namespace

int ordered_pipeline::run(unsigned threads) {
  s_->awake_ = spare_processors(threads);
  spawn(threads > 1 ? threads - 1 : 0);
  s_->ready_.notify_all();
  s_->work();
  return wait();
}

std::optional<int> ordered_pipeline::run_with_helpers(unsigned threads) {
  if (threads < 2) return std::nullopt;
  s_->awake_ = spare_processors(threads);
  spawn(threads - 1);
  {
    const std::lock_guard<std::mutex> lock(s_->mutex_);
    if (threads_.empty()) {
      s_->started_ = false;
      return std::nullopt;
    }
  }
  s_->ready_.notify_all();
  s_->work();
  return wait();
}

unsigned ordered_pipeline::start(unsigned threads) {
  spawn(threads);
  s_->ready_.notify_all();
  const std::lock_guard<std::mutex> lock(s_->mutex_);
  const unsigned started = static_cast<unsigned>(threads_.size());
  if (started == 0) s_->started_ = false;  // run() may still be called
  return started;
}

bool ordered_pipeline::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(s_->mutex_);
  return s_->over_.wait_for(lock, timeout, [&] { return s_->over_flag_; });
}

int ordered_pipeline::wait() {
  for (worker_thread& t : threads_)
    if (t.joinable()) t.join();
  const std::lock_guard<std::mutex> lock(s_->mutex_);
  return s_->status_;
}

std::size_t ordered_pipeline::prepared() const {
  const std::lock_guard<std::mutex> lock(s_->mutex_);
  return s_->prepared_count_;
}

// Called locked.
void ordered_pipeline::shared::end_run() {
  over_flag_ = true;
  changes_.fetch_add(1, std::memory_order_release);
  ready_.notify_all();
  over_.notify_all();
}

void ordered_pipeline::shared::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return started_; });
  for (;;) {
    if (over_flag_) return;
    if (next_finish_ < next_join_ && next_finish_ < end_) {
      const std::size_t i = next_finish_++;
      step(lock, [&] {
        if (steps_.finish) steps_.finish(i);
      });
      states_[i % window_].finished = true;
      deliver_ready(lock);
      continue;
    }
    const std::size_t limit = std::min(end_, delivered_ + window_);
    if (next_prepare_ < limit) {
      const std::size_t first = next_prepare_;
      const std::size_t n = std::min(group_, limit - first);
      next_prepare_ += n;
      step(lock, [&] { steps_.prepare(first, n); });
      for (std::size_t k = 0; k < n; ++k) states_[(first + k) % window_].prepared = true;
      prepared_count_ += n;
      join_ready(lock);
      continue;
    }
    // Nothing to do until another thread's step ends: watched awake for a
    // while first when there are processors to spare (a processor that has
    // slept may be slow to wake, a virtual machine's above all), then asleep.
    if (awake_) {
      const unsigned seen = changes_.load(std::memory_order_relaxed);
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pipeline_awake_wait_us);
      bool changed = false;
      for (unsigned k = 1;; ++k) {
        if (changes_.load(std::memory_order_acquire) != seen) {
          changed = true;
          break;
        }
        std::this_thread::yield();
        if (k % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
      }
      lock.lock();
      if (changed || changes_.load(std::memory_order_relaxed) != seen) continue;
    }
    ready_.wait(lock);
  }
}

void ordered_pipeline::shared::join_ready(std::unique_lock<std::mutex>& lock) {
  while (!joining_ && !stopped_ && next_join_ < end_ && states_[next_join_ % window_].prepared) {
    joining_ = true;
    const std::size_t i = next_join_;
    join_answer answer = join_go_on;
    step(lock, [&] {
      if (steps_.join) answer = steps_.join(i);
    });
    joining_ = false;
    states_[i % window_].prepared = false;
    if (answer.kind == join_kind::stop) {
      status_ = answer.status;
      stopped_ = true;
      end_run();
      return;
    }
    ++next_join_;
    if (answer.kind == join_kind::last) end_ = i + 1;
    // One more job to finish. Waking one thread per new task, never all of
    // them, keeps the threads from crowding the lock; the thread that made
    // the task goes on to take tasks itself, so none is left undone.
    changes_.fetch_add(1, std::memory_order_release);
    ready_.notify_one();
  }
}

void ordered_pipeline::shared::deliver_ready(std::unique_lock<std::mutex>& lock) {
  while (!delivering_ && !stopped_ && delivered_ < next_join_ && states_[delivered_ % window_].finished) {
    delivering_ = true;
    const std::size_t i = delivered_;
    step(lock, [&] {
      if (steps_.deliver) steps_.deliver(i);
    });
    delivering_ = false;
    states_[i % window_].finished = false;
    ++delivered_;
    if (delivered_ >= end_) {
      end_run();
      return;
    }
    changes_.fetch_add(1, std::memory_order_release);
    ready_.notify_one();  // the window has room for one more job
  }
}

}  // namespace kelvane
