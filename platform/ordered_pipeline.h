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
//
// The run starts its own threads besides the caller's and joins them
// before it returns.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/processors.h"

namespace kelvane {

// What a join step answers: go on with the jobs after it, stop after this
// one (none after it is joined), or end the run with a status (not 0).
enum class join_kind { go_on, last, stop };
struct join_answer {
  join_kind kind = join_kind::go_on;
  int status = 0;
};
constexpr join_answer join_go_on{};
constexpr join_answer join_last{join_kind::last, 0};
constexpr join_answer join_stop(int status) { return {join_kind::stop, status}; }

struct pipeline_steps {
  // Prepares jobs [first, first + count), count from 1 to the group size.
  std::function<void(std::size_t first, std::size_t count)> prepare;
  std::function<join_answer(std::size_t job)> join;  // may be empty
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
  // The same, but only with at least one more thread: when none can be
  // had, answers nothing, having run nothing (run() may still be called).
  std::optional<int> run_with_helpers(unsigned threads);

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
  struct shared;  // the run's state

  void spawn(unsigned count);

  std::unique_ptr<shared> s_;
  std::vector<worker_thread> threads_;  // with small stacks (platform/processors.h)
};

}  // namespace kelvane
