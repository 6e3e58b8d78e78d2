// Time in tasks: sleeping without holding a thread, and racing a task against
// a time limit.
//
// with_time_limit starts the task on the awaiting task's executor and waits
// for it or for the limit, whichever comes first. A task that overruns is
// left behind, not cancelled: it runs on to its own end and its result is
// discarded. So it must own what it uses (no references into the caller's
// frame), as any detached task must. Its exception, if it finishes in time,
// is rethrown to the caller.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/gate.hpp"
#include "core/runtime/task.hpp"

namespace orvane::runtime {

Task<void> sleep_for(std::chrono::steady_clock::duration duration);

namespace detail {

struct LimitedRunBase {
  std::shared_ptr<OpenEvent> finished = make_open_event();
  std::exception_ptr error;
};

template <class T>
struct LimitedRun : LimitedRunBase {
  std::optional<T> value;
};

template <>
struct LimitedRun<void> : LimitedRunBase {};

template <class T>
Task<void> finish_run(Task<T> task, std::shared_ptr<LimitedRun<T>> run) {
  try {
    if constexpr (std::is_void_v<T>)
      co_await std::move(task);
    else
      run->value.emplace(co_await std::move(task));
  } catch (...) {
    run->error = std::current_exception();
  }
  fire_open_event(*run->finished);
}

// Spawns `run` on the awaiting task's executor and waits for `finished` at
// most `limit`; whether it finished in time.
Task<bool> start_within(Task<void> run, std::shared_ptr<OpenEvent> finished, std::chrono::steady_clock::duration limit);

}  // namespace detail

// The task's value, or empty when the limit passed first.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> with_time_limit(Task<T> task, std::chrono::steady_clock::duration limit) {
  auto run = std::make_shared<detail::LimitedRun<T>>();
  const auto finished = run->finished;
  const bool in_time = co_await detail::start_within(detail::finish_run(std::move(task), run), finished, limit);
  if (!in_time) co_return std::nullopt;
  if (run->error) std::rethrow_exception(run->error);
  co_return std::move(*run->value);
}

// Whether the task finished within the limit.
Task<bool> with_time_limit(Task<void> task, std::chrono::steady_clock::duration limit);

}  // namespace orvane::runtime
