// in_order_at_most on the real runtime: never more items in progress than
// the limit (and the limit reached), the next item started as soon as one
// finishes, results in list order whatever order they finished in, the
// callback in completion order and never twice at once, a limit of 0
// counting as 1, and an item's exception rethrown only after every item
// has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/runtime/bounded_runs.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace orvane::runtime {
namespace {

using test_support::start;

struct Probe {
  std::atomic<int> in_progress{0};
  std::atomic<int> most{0};
  std::atomic<int> ended{0};
  std::atomic<int> in_callback{0};
  std::atomic<bool> callback_overlapped{false};
  std::mutex mutex;
  std::vector<std::size_t> callback_order;
};

// Item n sleeps `delays[n]` milliseconds and answers n * 10.
Task<int> timed_item(std::shared_ptr<Probe> probe, int delay_ms, int value) {
  const int now = ++probe->in_progress;
  int seen = probe->most.load();
  while (now > seen && !probe->most.compare_exchange_weak(seen, now)) {
  }
  co_await sleep_for(std::chrono::milliseconds(delay_ms));
  --probe->in_progress;
  ++probe->ended;
  if (value < 0) throw std::runtime_error("item failed");
  co_return value * 10;
}

std::vector<int> run(std::shared_ptr<Probe> probe, std::vector<int> delays, std::size_t limit,
                     std::vector<int> values = {}) {
  if (values.empty())
    for (std::size_t index = 0; index < delays.size(); ++index) values.push_back(static_cast<int>(index));
  std::vector<std::pair<int, int>> items;
  for (std::size_t index = 0; index < delays.size(); ++index) items.emplace_back(delays[index], values[index]);
  std::function<Task<int>(const std::pair<int, int>&)> work = [probe](const std::pair<int, int>& item) {
    return timed_item(probe, item.first, item.second);
  };
  std::function<void(std::size_t, const int&)> on_each = [probe](std::size_t index, const int&) {
    if (++probe->in_callback > 1) probe->callback_overlapped = true;
    {
      std::lock_guard lock(probe->mutex);
      probe->callback_order.push_back(index);
    }
    --probe->in_callback;
  };
  auto future = start(in_order_at_most<std::pair<int, int>, int>(std::move(items), limit, std::move(work),
                                                                 std::move(on_each)));
  EXPECT_EQ(future.wait_for(test_support::kLimit), std::future_status::ready);
  return future.get();
}

TEST(BoundedRuns, at_most_the_limit_in_progress_and_results_in_list_order) {
  auto probe = std::make_shared<Probe>();
  // The first four finish in reverse order, the fifth starts after one of
  // them and finishes first of all.
  const auto results = run(probe, {800, 600, 400, 100, 10}, 4);
  EXPECT_EQ(results, (std::vector<int>{0, 10, 20, 30, 40}));
  EXPECT_EQ(probe->most.load(), 4);
  EXPECT_FALSE(probe->callback_overlapped.load());
  // Completion order: item 3 (100 ms) first, then the fifth (started when 3
  // ended, 10 ms), then 2, 1, 0.
  EXPECT_EQ(probe->callback_order, (std::vector<std::size_t>{3, 4, 2, 1, 0}));
}

TEST(BoundedRuns, limits_and_edge_lists) {
  struct Case {
    const char* name;
    std::vector<int> delays;
    std::size_t limit;
    int expected_most;
  };
  const Case cases[] = {
      {"limit 0 counts as 1", {20, 20, 20}, 0, 1},
      {"limit above the list", {20, 20}, 8, 2},
      {"empty list", {}, 4, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto probe = std::make_shared<Probe>();
    const auto results = run(probe, test.delays, test.limit);
    EXPECT_EQ(results.size(), test.delays.size());
    EXPECT_EQ(probe->most.load(), test.expected_most);
    EXPECT_EQ(probe->callback_order.size(), test.delays.size());
  }
}

TEST(BoundedRuns, a_failed_item_is_rethrown_after_every_item_ended) {
  auto probe = std::make_shared<Probe>();
  std::vector<std::pair<int, int>> items = {{10, -1}, {200, 1}, {50, 2}};
  std::function<Task<int>(const std::pair<int, int>&)> work = [probe](const std::pair<int, int>& item) {
    return timed_item(probe, item.first, item.second);
  };
  auto future = start(in_order_at_most<std::pair<int, int>, int>(std::move(items), 2, std::move(work), {}));
  ASSERT_EQ(future.wait_for(test_support::kLimit), std::future_status::ready);
  EXPECT_THROW(future.get(), std::runtime_error);
  EXPECT_EQ(probe->ended.load(), 3);
}

}  // namespace
}  // namespace orvane::runtime
