// A time limit that gives up on the task: with_time_limit_cancelling starts
// the task as a task of its own and waits for it at most `limit`. When the
// limit passes first, or the awaiting task is itself cancelled, the task gets
// Asio's terminal cancellation (every Asio wait it is parked on ends, and so
// do the runtime's own waits) and is abandoned at once: the caller does not
// wait for it to unwind, since a wait that ignores cancellation (a resolver
// thread inside getaddrinfo) must not stretch the limit.
//
// So the task must own everything it uses, as any detached task must. What it
// still produces after the limit is destroyed when it ends. Its exception,
// when it finishes in time, is rethrown to the caller.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/timer.hpp"

namespace orvane::runtime {

namespace detail {
// Spawns `run` on a strand of the awaiting task's executor, bound to a
// cancellation signal, and waits for `finished` at most `limit`; whether it
// finished in time. On overrun or cancellation the signal is emitted.
Task<bool> start_cancellable_within(Task<void> run, std::shared_ptr<OpenEvent> finished,
                                    std::chrono::steady_clock::duration limit);
}  // namespace detail

// The task's value, or empty when the limit passed first (the task has then
// been told to stop).
template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> with_time_limit_cancelling(Task<T> task, std::chrono::steady_clock::duration limit) {
  auto run = std::make_shared<detail::LimitedRun<T>>();
  const auto finished = run->finished;
  auto started = detail::start_cancellable_within(detail::finish_run(std::move(task), run), finished, limit);
  const bool in_time = co_await std::move(started);
  if (!in_time) co_return std::nullopt;
  if (run->error) std::rethrow_exception(run->error);
  co_return std::move(*run->value);
}

}  // namespace orvane::runtime
