// in_order_at_most: work over a list with a bound on how much is in
// progress at once, each result reported as it finishes and all of them
// returned in list order.
//
//   items 0 1 2 3 4 5, limit 4:
//     start 0 1 2 3 -> one finishes -> on_each(its index, its result)
//     -> start 4 -> ... -> all finished -> results sorted by index
//
// Each item's work runs as a task started beside the caller on the caller's
// executor; a slot of a semaphore with `limit` permits travels with it and
// is given back once its result is recorded, so the caller starts the next
// item only when one has finished, and waits for all of them by taking every
// slot back. on_each is called under the run's own mutex, so it never runs
// twice at once even on a multi-threaded executor; it sees the results in
// completion order and must not wait.
//
// If the caller's task is destroyed while items run (the runtime stopping),
// the items keep their shared state and end on their own or with the
// runtime; nothing they touch belongs to the caller's frame.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/semaphore.hpp"
#include "core/runtime/task.hpp"

namespace orvane::runtime {

namespace detail {

// Starts `task` on the awaiting task's own executor and returns at once.
Task<void> start_beside(Task<void> task);

template <class R>
struct BoundedRun {
  explicit BoundedRun(std::size_t limit) : slots(limit) {}
  Semaphore slots;
  std::mutex mutex;
  std::vector<std::pair<std::size_t, R>> finished;
  std::exception_ptr error;  // the first item whose work threw
};

template <class Item, class R>
Task<void> run_bounded_item(std::shared_ptr<BoundedRun<R>> run,
                            std::shared_ptr<const std::function<Task<R>(const Item&)>> work,
                            std::shared_ptr<const std::function<void(std::size_t, const R&)>> on_each, Item item,
                            std::size_t index, Semaphore::Permit slot) {
  std::optional<R> result;
  std::exception_ptr error;
  try {
    result.emplace(co_await (*work)(item));
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard lock(run->mutex);
    if (result) {
      if (*on_each) {
        try {
          (*on_each)(index, *result);
        } catch (...) {
          if (!error) error = std::current_exception();
        }
      }
      run->finished.emplace_back(index, std::move(*result));
    }
    if (error && !run->error) run->error = error;
  }
  // Given back only once the result is recorded.
  slot.release();
}

}  // namespace detail

// Runs `work` for every item, at most `limit` at a time (0 counts as 1), in
// list order of starting; calls `on_each(index, result)` as each finishes and
// returns the results in list order. When some work threw, the first such
// exception is rethrown once every item has ended.
template <class Item, class R>
Task<std::vector<R>> in_order_at_most(std::vector<Item> items, std::size_t limit,
                                      std::function<Task<R>(const Item&)> work,
                                      std::function<void(std::size_t, const R&)> on_each) {
  if (limit == 0) limit = 1;
  auto run = std::make_shared<detail::BoundedRun<R>>(limit);
  auto shared_work = std::make_shared<const std::function<Task<R>(const Item&)>>(std::move(work));
  auto shared_on_each = std::make_shared<const std::function<void(std::size_t, const R&)>>(std::move(on_each));
  for (std::size_t index = 0; index < items.size(); ++index) {
    auto slot = co_await run->slots.acquire();
    Task<void> item_task = detail::run_bounded_item<Item, R>(run, shared_work, shared_on_each,
                                                             std::move(items[index]), index, std::move(*slot));
    co_await detail::start_beside(std::move(item_task));
  }
  // Every slot back: every item has recorded its result.
  std::vector<Semaphore::Permit> all;
  for (std::size_t slot_idx = 0; slot_idx < limit; ++slot_idx) {
    auto slot = co_await run->slots.acquire();
    all.push_back(std::move(*slot));
  }
  std::vector<std::pair<std::size_t, R>> finished;
  {
    std::lock_guard lock(run->mutex);
    if (run->error) std::rethrow_exception(run->error);
    finished = std::move(run->finished);
  }
  std::sort(finished.begin(), finished.end(),
            [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<R> results;
  results.reserve(finished.size());
  for (auto& [index, result] : finished) results.push_back(std::move(result));
  co_return results;
}

}  // namespace orvane::runtime
