#pragma once
// Numbered jobs run on several threads and handed out in their order.
//
// Each job passes through up to four steps:
//   prepare  on any thread, in any order; a job is begun only while it lies
//            fewer than `window` jobs past the last one delivered, so the
//            work ahead of the output, and what it holds, stays bounded;
//   join     one job at a time, in job order, once it is prepared; it may
//            end the run (a status) or say the job is the last one needed;
//   finish   on any thread, once the job is joined;
//   deliver  one job at a time, in job order, once it is finished.
// A thread that looks for work takes a job to finish before one to prepare,
// and runs a join or a delivery that has become possible itself, at once.
// Nothing here knows what the jobs are.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/processors.h"

namespace kelvane {

// What a join step answers besides a status (a positive number, which ends
// the run with that status).
constexpr int pipeline_go_on = 0;
constexpr int pipeline_last = -1;  // this job is the last one: none after it is joined

// What run_with_helpers answers when no thread could be started.
constexpr int pipeline_no_helpers = -2;

struct pipeline_steps {
  // Prepares jobs [first, first + count), count from 1 to the group size.
  std::function<void(std::size_t first, std::size_t count)> prepare;
  std::function<int(std::size_t job)> join;      // may be empty
  std::function<void(std::size_t job)> finish;   // may be empty
  std::function<void(std::size_t job)> deliver;  // may be empty
};

class ordered_pipeline {
 public:
  // count jobs; window: the most jobs begun and not yet delivered (at least
  // 1); group: the most jobs one prepare step takes at once (at least 1).
  ordered_pipeline(std::size_t count, std::size_t window, std::size_t group, pipeline_steps steps);
  // The same, made without an exception: null when its state cannot be had.
  static std::unique_ptr<ordered_pipeline> make(std::size_t count, std::size_t window, std::size_t group,
                                                pipeline_steps steps) noexcept;
  ~ordered_pipeline();  // waits for the threads it started
  ordered_pipeline(const ordered_pipeline&) = delete;
  ordered_pipeline& operator=(const ordered_pipeline&) = delete;

  // Runs every job on this thread and up to threads - 1 more (as many as the
  // system gives); returns 0, or the status a join step ended the run with.
  int run(unsigned threads);
  // The same, but only with at least one more thread: when none starts,
  // returns pipeline_no_helpers having run nothing (run() may still be called).
  int run_with_helpers(unsigned threads);

  // Starts up to threads workers, this thread not among them, and returns
  // how many started (0: nothing has run, and run() may still be called).
  unsigned start(unsigned threads);
  // After start(): waits up to timeout for the run to end; true when it has.
  bool wait_for(std::chrono::milliseconds timeout);
  // After start(): waits for the run and its threads; returns as run() does.
  int wait();

  // Jobs whose prepare step has returned.
  std::size_t prepared() const;

 private:
  void work();
  void join_ready(std::unique_lock<std::mutex>& lock);
  void deliver_ready(std::unique_lock<std::mutex>& lock);
  void spawn(unsigned count);
  void end_run();

  struct job_state {
    bool prepared = false;
    bool finished = false;
  };

  const std::size_t count_;
  const std::size_t window_;
  const std::size_t group_;
  const pipeline_steps steps_;
  std::unique_ptr<job_state[]> states_;  // job i at i % window_
  std::vector<worker_thread> threads_;  // with small stacks (platform/processors.h)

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
  bool joining_ = false;
  bool delivering_ = false;
  bool stopped_ = false;
  bool over_flag_ = false;
  int status_ = 0;
};

}  // namespace kelvane
