// The ordered pipeline: jobs handed out in order whatever order they are
// prepared in, never more than the window begun ahead of the output, a join
// that ends the run, a job that says it is the last, and one thread; and
// the threads a run makes, joined before it returns.
#include "platform/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/process_threads.h"

namespace kelvane {
namespace {

// What a run did, recorded from its steps.
struct trace {
  std::mutex mutex;
  std::vector<std::size_t> prepared;  // each job once, in the order prepared
  std::vector<std::size_t> joined;
  std::vector<std::size_t> finished;
  std::vector<std::size_t> delivered;
  std::size_t largest_group = 0;
  std::size_t delivered_count = 0;
  std::size_t most_ahead = 0;  // the most jobs begun and not yet delivered
  std::vector<std::thread::id> threads;
};

struct plan {
  std::size_t count;
  std::size_t window;
  std::size_t group;
  unsigned threads;
  std::size_t fail_at;  // the job whose join fails (count: none)
  std::size_t last_at;  // the job whose join says it is the last (count: none)
};

int run_traced(const plan& p, trace* t) {
  std::mt19937 rng(static_cast<std::uint32_t>(p.count * 31 + p.threads));
  std::vector<unsigned> pauses(p.count);
  for (unsigned& u : pauses) u = rng() % 4;  // uneven work, so jobs finish out of order
  std::atomic<std::size_t> begun{0};
  const auto note = [&](std::vector<std::size_t>& list, std::size_t i) {
    const std::lock_guard<std::mutex> lock(t->mutex);
    list.push_back(i);
    t->threads.push_back(std::this_thread::get_id());
  };
  pipeline_steps steps;
  steps.prepare = [&](std::size_t first, std::size_t n) {
    {
      const std::lock_guard<std::mutex> lock(t->mutex);
      t->largest_group = std::max(t->largest_group, n);
      const std::size_t ahead = first + n - t->delivered_count;
      t->most_ahead = std::max(t->most_ahead, ahead);
    }
    begun += n;
    for (std::size_t k = 0; k < n; ++k) {
      for (unsigned y = 0; y < pauses[first + k]; ++y) std::this_thread::yield();
      note(t->prepared, first + k);
    }
  };
  steps.join = [&](std::size_t i) {
    note(t->joined, i);
    if (i == p.fail_at) return join_stop(42);
    return i == p.last_at ? join_last : join_go_on;
  };
  steps.finish = [&](std::size_t i) { note(t->finished, i); };
  steps.deliver = [&](std::size_t i) {
    note(t->delivered, i);
    const std::lock_guard<std::mutex> lock(t->mutex);
    t->delivered_count = i + 1;
  };
  ordered_pipeline pipeline(p.count, p.window, p.group, std::move(steps));
  return pipeline.run(p.threads);
}

std::vector<std::size_t> first_jobs(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(ordered_pipeline, hands_out_every_job_in_order_within_its_window) {
  const plan plans[] = {
      {0, 4, 1, 3, 0, 0},        {1, 4, 1, 3, 1, 1},       {100, 1, 1, 4, 100, 100}, {100, 3, 2, 4, 100, 100},
      {257, 8, 2, 8, 257, 257},  {64, 64, 1, 2, 64, 64},   {500, 12, 2, 16, 500, 500},
  };
  for (const plan& p : plans) {
    SCOPED_TRACE(testing::Message() << p.count << " jobs, window " << p.window << ", groups of " << p.group << ", "
                                    << p.threads << " threads");
    for (int round = 0; round < 5; ++round) {
      trace t;
      ASSERT_EQ(run_traced(p, &t), 0);
      EXPECT_EQ(t.joined, first_jobs(p.count));
      EXPECT_EQ(t.delivered, first_jobs(p.count));
      std::vector<std::size_t> prepared = t.prepared;
      std::sort(prepared.begin(), prepared.end());
      EXPECT_EQ(prepared, first_jobs(p.count));
      std::vector<std::size_t> finished = t.finished;
      std::sort(finished.begin(), finished.end());
      EXPECT_EQ(finished, first_jobs(p.count));
      EXPECT_LE(t.most_ahead, p.window);
      EXPECT_LE(t.largest_group, p.group);
    }
  }
}

TEST(ordered_pipeline, a_failing_join_ends_the_run_with_its_status) {
  for (const unsigned threads : {1u, 2u, 6u}) {
    for (const std::size_t fail_at : {std::size_t{0}, std::size_t{7}, std::size_t{99}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, job " << fail_at << " fails");
      trace t;
      ASSERT_EQ(run_traced({100, 5, 2, threads, fail_at, 100}, &t), 42);
      // Joined up to the failing job, none after; nothing delivered from it on.
      EXPECT_EQ(t.joined, first_jobs(fail_at + 1));
      EXPECT_LE(t.delivered.size(), fail_at);
      EXPECT_EQ(t.delivered, first_jobs(t.delivered.size()));
      for (const std::size_t f : t.finished) EXPECT_LT(f, fail_at);
    }
  }
}

TEST(ordered_pipeline, no_job_after_the_last_is_joined_or_delivered) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    for (const std::size_t last : {std::size_t{0}, std::size_t{10}, std::size_t{63}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, job " << last << " is the last");
      trace t;
      ASSERT_EQ(run_traced({64, 6, 2, threads, 64, last}, &t), 0);
      EXPECT_EQ(t.joined, first_jobs(last + 1));
      EXPECT_EQ(t.delivered, first_jobs(last + 1));
      // Work ahead of the last job stays within the window.
      EXPECT_LE(t.prepared.size(), last + 1 + 6);
    }
  }
}

TEST(ordered_pipeline, one_thread_runs_every_step_here_in_turn) {
  trace t;
  ASSERT_EQ(run_traced({40, 4, 2, 1, 40, 40}, &t), 0);
  EXPECT_EQ(t.delivered, first_jobs(40));
  for (const std::thread::id id : t.threads) EXPECT_EQ(id, std::this_thread::get_id());
  // With one thread a job is delivered before any job past the window is begun.
  EXPECT_LE(t.most_ahead, 4u);
}

TEST(ordered_pipeline, started_workers_are_waited_for) {
  std::vector<std::size_t> delivered;
  std::atomic<std::size_t> prepared{0};
  pipeline_steps steps;
  steps.prepare = [&](std::size_t, std::size_t n) { prepared += n; };
  steps.deliver = [&](std::size_t i) { delivered.push_back(i); };
  ordered_pipeline pipeline(200, 8, 1, std::move(steps));
  ASSERT_GT(pipeline.start(3), 0u);
  while (!pipeline.wait_for(std::chrono::milliseconds(5))) {
  }
  EXPECT_EQ(pipeline.wait(), 0);
  EXPECT_EQ(pipeline.prepared(), 200u);
  EXPECT_EQ(prepared.load(), 200u);
  EXPECT_EQ(delivered, first_jobs(200));
}

TEST(ordered_pipeline, a_run_that_needs_helpers_runs_nothing_without_them) {
  // One thread asked for: no helper, nothing run, and the same pipeline
  // still runs every job afterwards.
  std::vector<std::size_t> delivered;
  std::atomic<std::size_t> prepared{0};
  pipeline_steps steps;
  steps.prepare = [&](std::size_t, std::size_t n) { prepared += n; };
  steps.deliver = [&](std::size_t i) { delivered.push_back(i); };
  ordered_pipeline pipeline(50, 4, 2, std::move(steps));
  EXPECT_FALSE(pipeline.run_with_helpers(1).has_value());
  EXPECT_EQ(prepared.load(), 0u);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(pipeline.run(1), 0);
  EXPECT_EQ(delivered, first_jobs(50));
}

TEST(ordered_pipeline, a_run_with_helpers_runs_every_job_once_in_order) {
  for (const unsigned threads : {2u, 5u}) {
    SCOPED_TRACE(threads);
    std::vector<std::size_t> delivered;
    std::vector<std::atomic<int>> runs(300);
    pipeline_steps steps;
    steps.prepare = [&](std::size_t first, std::size_t n) {
      for (std::size_t k = 0; k < n; ++k) ++runs[first + k];
    };
    steps.join = [&](std::size_t i) { return i == 250 ? join_stop(9) : join_go_on; };
    steps.deliver = [&](std::size_t i) { delivered.push_back(i); };
    ordered_pipeline pipeline(300, 6, 2, std::move(steps));
    EXPECT_EQ(pipeline.run_with_helpers(threads), std::optional<int>(9));
    EXPECT_EQ(delivered, first_jobs(delivered.size()));
    EXPECT_LE(delivered.size(), 250u);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_LE(runs[i].load(), 1) << i;
    for (std::size_t i = 0; i <= 250; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

using test::process_threads;

TEST(ordered_pipeline, a_run_with_helpers_joins_the_threads_it_made_before_it_returns) {
  const auto run = [](unsigned threads, std::set<std::thread::id>* ids) {
    std::mutex mutex;
    pipeline_steps steps;
    steps.prepare = [&](std::size_t, std::size_t) {
      for (int k = 0; k < 50; ++k) std::this_thread::yield();
      const std::lock_guard<std::mutex> lock(mutex);
      ids->insert(std::this_thread::get_id());
    };
    ordered_pipeline pipeline(400, 16, 1, std::move(steps));
    return pipeline.run_with_helpers(threads);
  };
  const std::size_t before = process_threads();
  std::set<std::thread::id> seen;
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(run(3, &seen), std::optional<int>(0));
    if (before != 0) {
      EXPECT_EQ(test::threads_once_settled(before), before);
    }
  }
  EXPECT_GE(seen.size(), 1u);
}

}  // namespace
}  // namespace kelvane
