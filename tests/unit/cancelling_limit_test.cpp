// The time limit that cancels and abandons its task: a task that finishes in
// time gives its value, one that overruns is told to stop, and the caller is
// answered at the limit even when the task cannot be interrupted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/connections/blocking.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::outcome;
using test_support::start;

Task<int> value_after(std::chrono::milliseconds delay, int value) {
  co_await sleep_for(delay);
  co_return value;
}

Task<int> sleep_noting_cancel(std::shared_ptr<std::atomic<bool>> cancelled) {
  try {
    co_await sleep_for(1h);
  } catch (const boost::system::system_error&) {
    cancelled->store(true);
    throw;
  }
  co_return 0;
}

// Parked on a blocking-pool job, which Asio cancellation cannot reach.
Task<int> stuck_on_pool(std::shared_ptr<std::atomic<bool>> finished) {
  auto job = [] {
    std::this_thread::sleep_for(1500ms);
    return 7;
  };
  auto value = co_await connections::run_blocking<int>(std::move(job));
  finished->store(true);
  co_return value.value_or(0);
}

TEST(CancellingLimit, ValueInTimeOverrunCancelled) {
  auto quick = start(with_time_limit_cancelling(value_after(10ms, 42), 5s));
  EXPECT_EQ(outcome(quick), std::optional<int>(42));

  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const auto began = std::chrono::steady_clock::now();
  auto slow = start(with_time_limit_cancelling(sleep_noting_cancel(cancelled), 100ms));
  EXPECT_EQ(outcome(slow), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_TRUE(eventually([&] { return cancelled->load(); }));
}

TEST(CancellingLimit, AnswersAtTheLimitWithoutWaitingForAStuckTask) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto began = std::chrono::steady_clock::now();
  auto stuck = start(with_time_limit_cancelling(stuck_on_pool(finished), 100ms));
  EXPECT_EQ(outcome(stuck), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_FALSE(finished->load());
  // It ends by itself later; its value is dropped.
  EXPECT_TRUE(eventually([&] { return finished->load(); }));
}

}  // namespace
}  // namespace orvane::runtime
