// Offload of blocking command work: blocking() on the pool, the width-one
// lanes (order, exclusion, independence of the two process-wide lanes, faults,
// holding and waiting for a lane, a waiter destroyed with its turn in flight,
// waiting that holds no thread), the cancellation text of work dropped by a
// runtime that shuts down, and in_place.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "commands/offload.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
namespace offload = orvane::offload;
using namespace rt::test_support;

template <class T>
T run(rt::Task<T> task) {
  auto future = start(std::move(task));
  return outcome(future);
}

// A switch that blocking jobs wait on, with a bounded wait so that a broken
// test fails instead of hanging.
class Switch {
 public:
  void flip() {
    {
      std::lock_guard lock(mutex_);
      on_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return on_; });
  }
  bool is_on() {
    std::lock_guard lock(mutex_);
    return on_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool on_ = false;
};

struct StoreFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(LaneTest, jobs_on_one_lane_run_one_at_a_time_in_arrival_order) {
  offload::Lane lane;
  Section section;
  auto held = run(lane.hold());
  std::vector<std::future<int>> jobs;
  for (int who = 0; who < 6; ++who) {
    jobs.push_back(start(lane.run([&section, who] {
      section.enter(who);
      std::this_thread::sleep_for(2ms);  // gives an overlap, were one possible, time to show
      section.leave();
      return who;
    })));
    ASSERT_TRUE(eventually([&] { return lane.queued() == static_cast<std::size_t>(who) + 1; }));
  }
  held.release();
  for (int who = 0; who < 6; ++who) EXPECT_EQ(outcome(jobs[who]), who);
  EXPECT_EQ(section.entries, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(section.most_inside, 1);
  EXPECT_TRUE(eventually([&] { return !lane.is_busy(); }));
}

TEST(LaneTest, the_store_and_file_lanes_are_single_and_run_independently) {
  EXPECT_EQ(&offload::store_lane(), &offload::store_lane());
  EXPECT_EQ(&offload::files_lane(), &offload::files_lane());
  EXPECT_NE(&offload::store_lane(), &offload::files_lane());

  // The store job can only end well if a file job runs while it blocks.
  auto file_ran = std::make_shared<Switch>();
  auto store_job = start(offload::store([file_ran] { return file_ran->wait(); }));
  ASSERT_TRUE(eventually([] { return offload::store_lane().is_busy(); }));
  auto file_job = start(offload::files([file_ran] {
    file_ran->flip();
    return std::string("written");
  }));
  EXPECT_EQ(outcome(file_job), "written");
  EXPECT_TRUE(outcome(store_job));
}

TEST(LaneTest, a_faulting_job_releases_the_lane_and_its_exception_reaches_the_caller) {
  offload::Lane lane;
  auto held = run(lane.hold());
  auto failing = start(lane.run([]() -> int { throw StoreFault("store exploded"); }));
  ASSERT_TRUE(eventually([&] { return lane.queued() == 1; }));
  auto next = start(lane.run([] { return 2; }));
  ASSERT_TRUE(eventually([&] { return lane.queued() == 2; }));
  held.release();
  try {
    outcome(failing);
    ADD_FAILURE() << "no exception";
  } catch (const StoreFault& fault) {
    EXPECT_STREQ(fault.what(), "store exploded");
  }
  EXPECT_EQ(outcome(next), 2);
  EXPECT_TRUE(eventually([&] { return !lane.is_busy(); }));
}

TEST(LaneTest, wait_free_answers_whether_the_lane_became_free_in_time) {
  offload::Lane lane;
  EXPECT_TRUE(run(lane.wait_free(1ms)));
  EXPECT_FALSE(lane.is_busy());  // given back at once

  auto held = run(lane.hold());
  EXPECT_FALSE(run(lane.wait_free(20ms)));
  EXPECT_EQ(lane.queued(), 0u);

  auto waiting = start(lane.wait_free(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
  ASSERT_TRUE(eventually([&] { return lane.queued() == 1; }));
  held.release();
  EXPECT_TRUE(outcome(waiting));
  EXPECT_FALSE(lane.is_busy());
}

TEST(LaneTest, a_held_lane_keeps_jobs_waiting_until_the_holder_lets_go) {
  offload::Lane lane;
  std::atomic<bool> ran{false};
  auto held = run(lane.hold());
  auto job = start(lane.run([&ran] {
    ran = true;
    return 0;
  }));
  ASSERT_TRUE(eventually([&] { return lane.queued() == 1; }));
  EXPECT_FALSE(ran);
  held.release();
  outcome(job);
  EXPECT_TRUE(ran);
}

TEST(LaneTest, a_waiter_destroyed_with_its_turn_in_flight_gives_the_lane_back_unrun) {
  offload::Lane lane;
  std::atomic<bool> ran{false};
  auto held = run(lane.hold());
  {
    boost::asio::io_context abandoned;
    boost::asio::co_spawn(abandoned, lane.run([&ran] {
      ran = true;
      return 0;
    }),
                          boost::asio::detached);
    abandoned.poll();
    ASSERT_EQ(lane.queued(), 1u);
    held.release();  // the turn goes to a task whose context never runs again
    EXPECT_TRUE(lane.is_busy());
  }
  EXPECT_FALSE(lane.is_busy());
  EXPECT_EQ(run(lane.run([] { return 3; })), 3);
  EXPECT_FALSE(ran);
}

TEST(LaneTest, tasks_waiting_for_a_lane_hold_no_thread) {
  offload::Lane lane;
  auto held = run(lane.hold());
  // More waiters than the blocking pool and the workers have threads.
  constexpr int kWaiters = 40;
  std::vector<std::future<int>> waiters;
  for (int who = 0; who < kWaiters; ++who) waiters.push_back(start(lane.run([who] { return who; })));
  ASSERT_TRUE(eventually([&] { return lane.queued() == kWaiters; }));
  EXPECT_EQ(run(offload::blocking([] { return 1; })), 1);
  held.release();
  for (int who = 0; who < kWaiters; ++who) EXPECT_EQ(outcome(waiters[who]), who);
}

TEST(OffloadTest, blocking_runs_the_job_off_the_workers_and_returns_its_value) {
  auto [value, on_worker] = run(offload::blocking([owned = std::make_unique<int>(6)] {
    return std::pair{std::make_unique<int>(*owned * 7), rt::Runtime::shared().on_worker_thread()};
  }));
  EXPECT_EQ(*value, 42);
  EXPECT_FALSE(on_worker);
  run(offload::blocking([] {}));  // void jobs too
}

TEST(OffloadTest, a_job_exception_reaches_the_awaiting_task_unchanged) {
  try {
    run(offload::blocking([]() -> int { throw StoreFault("no such table"); }));
    ADD_FAILURE() << "no exception";
  } catch (const StoreFault& fault) {
    EXPECT_STREQ(fault.what(), "no such table");
  }
}

TEST(OffloadTest, blocking_jobs_run_side_by_side) {
  // Each job waits until all have started: only possible if they run at once.
  constexpr int kJobs = 4;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto all_in = std::make_shared<Switch>();
  std::vector<std::future<bool>> jobs;
  for (int job = 0; job < kJobs; ++job) {
    jobs.push_back(start(offload::blocking([arrived, all_in] {
      if (++*arrived == kJobs) all_in->flip();
      return all_in->wait();
    })));
  }
  for (auto& job : jobs) EXPECT_TRUE(outcome(job));
}

TEST(OffloadTest, work_dropped_by_a_shutting_down_runtime_fails_with_the_cancellation_text) {
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  auto release_first = std::make_shared<Switch>();
  auto first_started = std::make_shared<Switch>();
  auto second_ran = std::make_shared<std::atomic<bool>>(false);

  // The awaiting tasks run on the shared runtime; the work on `runtime`'s
  // single pool thread, where the second job queues behind the first.
  auto first = start(offload::blocking_on(runtime, [release_first, first_started] {
    first_started->flip();
    return release_first->wait();
  }));
  ASSERT_TRUE(first_started->wait());
  auto second = start(offload::blocking_on(runtime, [second_ran] { *second_ran = true; }));

  std::thread stopper([&runtime] { runtime.shutdown(); });
  ASSERT_TRUE(eventually([&] { return runtime.is_shut_down(); }));
  release_first->flip();  // a running job is never cut short
  stopper.join();

  EXPECT_TRUE(outcome(first));
  try {
    outcome(second);
    ADD_FAILURE() << "no exception";
  } catch (const offload::BlockingWorkCancelled& cancelled) {
    EXPECT_STREQ(cancelled.what(), "blocking command work was cancelled: the runtime is shutting down");
  }
  EXPECT_FALSE(*second_ran);
  auto after = start(offload::blocking_on(runtime, [] { return 1; }));
  EXPECT_THROW(outcome(after), offload::BlockingWorkCancelled);
}

TEST(OffloadTest, in_place_blocks_only_its_own_worker) {
  EXPECT_EQ(offload::in_place([] { return 4; }), 4);  // outside the runtime: just a call

  // A task blocks its worker in place until another task has run.
  const bool other_ran = run([]() -> rt::Task<bool> {
    auto flipped = std::make_shared<Switch>();
    rt::Runtime::shared().spawn([](std::shared_ptr<Switch> flipped) -> rt::Task<void> {
      flipped->flip();
      co_return;
    }(flipped));
    co_return offload::in_place([&] { return rt::Runtime::shared().on_worker_thread() && flipped->wait(); });
  }());
  EXPECT_TRUE(other_ran);
}

}  // namespace
