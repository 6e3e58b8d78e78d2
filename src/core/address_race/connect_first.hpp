// The address race: given the addresses a host name resolved to, a deadline
// and a way to connect to one address, start attempts one after another with
// a fixed stagger, let them run side by side and keep the first connection
// that succeeds. Nothing here knows an engine: the attempt decides what a
// connection is, and its CommandError code decides whether the race goes on.
//
// One race, as connect_first runs it:
//
//   wait for the first of (checked in this order when several are ready)
//     1. an attempt finished        success          -> end with its value
//                                   refused/timeout  -> keep the first such
//                                                       failure; launch now
//                                   any other code   -> end with it
//     2. the next launch instant    start the next address; the next launch
//                                   is 250 ms later
//     3. the deadline               end: connection_timeout "The connection
//                                   attempt timed out." + " Tried ..." of the
//                                   started addresses
//   no address left and nothing pending -> the kept failure, or
//                                   connection_unavailable "Orvane could not
//                                   connect to the server." without addresses
//
// Attempts are tasks of their own on a strand of the caller's executor. When
// the race ends for any reason (a result, the caller's cancellation, an
// exception), every attempt still running gets Asio's terminal cancellation
// and is abandoned: the race does not wait for it to unwind, and a value it
// still produces is dropped at once. So an attempt must own everything it
// uses (the attempt function receives the address by value and is copied
// into each attempt).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::address_race {

using Clock = std::chrono::steady_clock;

// Between two attempt starts, unless a failure lets the next one start at once.
inline constexpr std::chrono::milliseconds kStagger{250};

namespace detail {

// One started attempt as the race core sees it: when the task ends it says
// whether the attempt failed (and how); a success leaves its value with the
// typed layer below.
using AttemptStarter = std::function<runtime::Task<std::optional<CommandError>>(std::size_t index)>;

// Runs the race over `addresses`; the index of the winning attempt, or the
// race's failure.
runtime::Task<Result<std::size_t>> race(std::vector<std::string> addresses, Clock::time_point deadline,
                                         AttemptStarter start);

// The values of the attempts, each written by its own attempt only. Once the
// race is over, a late success is dropped at once instead of being kept.
template <class T>
struct AttemptValues {
  explicit AttemptValues(std::size_t count) : values(count) {}
  std::mutex mutex;
  bool over = false;
  std::vector<std::optional<T>> values;
};

template <class T>
runtime::Task<std::optional<CommandError>> run_attempt(runtime::Task<Result<T>> attempt,
                                                       std::shared_ptr<AttemptValues<T>> values,
                                                       std::size_t index) {
  Result<T> outcome = co_await std::move(attempt);
  if (!outcome) co_return std::move(outcome).error();
  std::optional<T> late;
  {
    std::lock_guard lock(values->mutex);
    if (values->over)
      late.emplace(std::move(outcome).value());
    else
      values->values[index].emplace(std::move(outcome).value());
  }
  // A late value is destroyed here, outside the lock.
  co_return std::nullopt;
}

}  // namespace detail

template <class T>
using Attempt = std::function<runtime::Task<Result<T>>(std::string address)>;

// The first successful attempt's value, or the race's one failure (see the
// header). `addresses` are IP addresses in their standard text form.
template <class T>
runtime::Task<Result<T>> connect_first(std::vector<std::string> addresses, Clock::time_point deadline,
                                       Attempt<T> attempt) {
  auto values = std::make_shared<detail::AttemptValues<T>>(addresses.size());
  detail::AttemptStarter start = [values, attempt, addresses](std::size_t index) {
    return detail::run_attempt<T>(attempt(addresses[index]), values, index);
  };
  auto racing = detail::race(std::move(addresses), deadline, std::move(start));
  Result<std::size_t> won = co_await std::move(racing);
  std::optional<T> value;
  std::vector<std::optional<T>> others;
  {
    std::lock_guard lock(values->mutex);
    values->over = true;
    if (won) value = std::move(values->values[*won]);
    others.swap(values->values);
  }
  // Values of other attempts that finished in the same moment go now.
  others.clear();
  if (!won) co_return fail(std::move(won).error());
  if (!value) {
    co_return fail(CommandError(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."));
  }
  co_return std::move(*value);
}

}  // namespace orvane::address_race
