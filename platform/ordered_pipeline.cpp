#include "platform/ordered_pipeline.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace kelvane {

ordered_pipeline::ordered_pipeline(std::size_t count, std::size_t window, std::size_t group, pipeline_steps steps)
    : count_(count), window_(std::max<std::size_t>(1, window)), group_(std::max<std::size_t>(1, group)),
      steps_(std::move(steps)), states_(new job_state[window_]), end_(count) {
  if (count_ == 0) over_flag_ = true;
}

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
  const std::lock_guard<std::mutex> lock(mutex_);
  try {
    threads_.reserve(count);
    for (unsigned t = 0; t < count; ++t) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // The threads wait until all have been asked for: a thread that starts
  // working while others are still being made only slows their making.
  started_ = true;
}

int ordered_pipeline::run(unsigned threads) {
  spawn(threads > 1 ? threads - 1 : 0);
  ready_.notify_all();
  work();
  return wait();
}

int ordered_pipeline::run_with_helpers(unsigned threads) {
  if (threads < 2) return pipeline_no_helpers;
  spawn(threads - 1);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (threads_.empty()) {
      started_ = false;
      return pipeline_no_helpers;
    }
  }
  ready_.notify_all();
  work();
  return wait();
}

unsigned ordered_pipeline::start(unsigned threads) {
  spawn(threads);
  ready_.notify_all();
  const std::lock_guard<std::mutex> lock(mutex_);
  const unsigned started = static_cast<unsigned>(threads_.size());
  if (started == 0) started_ = false;  // run() may still be called
  return started;
}

bool ordered_pipeline::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return over_.wait_for(lock, timeout, [&] { return over_flag_; });
}

int ordered_pipeline::wait() {
  for (worker_thread& t : threads_)
    if (t.joinable()) t.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::size_t ordered_pipeline::prepared() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return prepared_count_;
}

// Called locked.
void ordered_pipeline::end_run() {
  over_flag_ = true;
  ready_.notify_all();
  over_.notify_all();
}

void ordered_pipeline::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return started_; });
  for (;;) {
    if (over_flag_) return;
    if (next_finish_ < next_join_ && next_finish_ < end_) {
      const std::size_t i = next_finish_++;
      lock.unlock();
      if (steps_.finish) steps_.finish(i);
      lock.lock();
      states_[i % window_].finished = true;
      deliver_ready(lock);
      continue;
    }
    const std::size_t limit = std::min(end_, delivered_ + window_);
    if (next_prepare_ < limit) {
      const std::size_t first = next_prepare_;
      const std::size_t n = std::min(group_, limit - first);
      next_prepare_ += n;
      lock.unlock();
      steps_.prepare(first, n);
      lock.lock();
      for (std::size_t k = 0; k < n; ++k) states_[(first + k) % window_].prepared = true;
      prepared_count_ += n;
      join_ready(lock);
      continue;
    }
    ready_.wait(lock);
  }
}

void ordered_pipeline::join_ready(std::unique_lock<std::mutex>& lock) {
  while (!joining_ && !stopped_ && next_join_ < end_ && states_[next_join_ % window_].prepared) {
    joining_ = true;
    const std::size_t i = next_join_;
    lock.unlock();
    const int s = steps_.join ? steps_.join(i) : pipeline_go_on;
    lock.lock();
    joining_ = false;
    states_[i % window_].prepared = false;
    if (s > 0) {
      status_ = s;
      stopped_ = true;
      end_run();
      return;
    }
    ++next_join_;
    if (s == pipeline_last) end_ = i + 1;
    // One more job to finish. Waking one thread per new task, never all of
    // them, keeps the threads from crowding the lock; the thread that made
    // the task goes on to take tasks itself, so none is left undone.
    ready_.notify_one();
  }
}

void ordered_pipeline::deliver_ready(std::unique_lock<std::mutex>& lock) {
  while (!delivering_ && !stopped_ && delivered_ < next_join_ && states_[delivered_ % window_].finished) {
    delivering_ = true;
    const std::size_t i = delivered_;
    lock.unlock();
    if (steps_.deliver) steps_.deliver(i);
    lock.lock();
    delivering_ = false;
    states_[i % window_].finished = false;
    ++delivered_;
    if (delivered_ >= end_) {
      end_run();
      return;
    }
    ready_.notify_one();  // the window has room for one more job
  }
}

}  // namespace kelvane
