// Helpers shared by the unit tests of the runtime and of command offload:
// a time limit that turns a hang into a failure, polling for a condition that
// another thread brings about, starting a task from the test thread with its
// outcome arriving in a std::future, and a section that records overlap. The
// tests use real worker threads, so every wait here is bounded by kLimit.
#pragma once

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/runtime.hpp"

namespace orvane::runtime::test_support {

// Generous, for a loaded two-core machine; reaching it means a failure.
inline constexpr auto kLimit = std::chrono::seconds(20);

// Polls until the condition holds; false if kLimit passes first.
template <class Predicate>
bool eventually(Predicate condition) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Starts a task on a runtime (the shared one unless told otherwise); its
// value or exception arrives in the future.
template <class T>
std::future<T> start(Task<T> task, Runtime& runtime = Runtime::shared()) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime.spawn([](Task<T> task, std::shared_ptr<std::promise<T>> promise) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise->set_value();
      } else {
        promise->set_value(co_await std::move(task));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }(std::move(task), promise));
  return future;
}

// The value of a started task, or its exception; throws if it does not end
// within `limit` rather than leaving the test hanging.
template <class T>
T outcome(std::future<T>& future, std::chrono::milliseconds limit = kLimit) {
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the task did not finish in time");
  return future.get();
}

// Tracks how many tasks or jobs are inside a section at once, and in which
// order they entered; exclusion tests check most_inside and entries.
struct Section {
  std::mutex mutex;
  std::vector<int> entries;
  int inside = 0;
  int most_inside = 0;

  void enter(int who) {
    std::lock_guard lock(mutex);
    entries.push_back(who);
    most_inside = std::max(most_inside, ++inside);
  }
  void leave() {
    std::lock_guard lock(mutex);
    --inside;
  }
};

}  // namespace orvane::runtime::test_support
