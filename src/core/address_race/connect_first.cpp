// The race core of connect_first (see connect_first.hpp).
//
// The waiting race parks on an open event (the runtime's gate event) that is
// made afresh for each wait; an attempt that finishes records its outcome
// under the state's mutex and fires the event of that moment. The race looks
// at the finished outcomes under the same mutex before it installs a new
// event, so no finish is ever missed.
#include "core/address_race/connect_first.hpp"

#include <deque>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/runtime/async_gate.hpp"

namespace asio = boost::asio;

namespace orvane::address_race::detail {
namespace {

using Strand = asio::strand<runtime::Executor>;

CommandError unavailable() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."};
}

// The failures that let the race go on to the next address.
bool lets_race_go_on(const CommandError& error) {
  return error.code() == CommandErrorCode::connection_refused || error.code() == CommandErrorCode::connection_timeout;
}

struct Finished {
  std::size_t index = 0;
  std::optional<CommandError> failure;  // none: success
};

struct RaceState {
  explicit RaceState(Strand strand) : strand(std::move(strand)) {}

  Strand strand;
  std::mutex mutex;
  std::deque<Finished> finished;                         // guarded by mutex
  std::shared_ptr<runtime::detail::OpenEvent> wake;      // guarded by mutex; the event of the current wait
  // One per started attempt; emitted only on the strand the attempts run on.
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals;  // touched by the race task only
};

void record_finish(const std::shared_ptr<RaceState>& state, Finished finished) {
  std::shared_ptr<runtime::detail::OpenEvent> wake;
  {
    std::lock_guard lock(state->mutex);
    state->finished.push_back(std::move(finished));
    wake = state->wake;
  }
  if (wake) runtime::detail::fire_open_event(*wake);
}

// Asks every started attempt to stop. Attempts that already ended ignore it.
void cancel_attempts(const std::shared_ptr<RaceState>& state) {
  if (state->signals.empty()) return;
  auto signals = std::move(state->signals);
  state->signals.clear();
  asio::post(state->strand, [signals = std::move(signals)] {
    for (const auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
  });
}

// Cancels the attempts on every way out of the race, its own cancellation
// and exceptions included.
class CancelOnExit {
 public:
  explicit CancelOnExit(std::shared_ptr<RaceState> state) : state_(std::move(state)) {}
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  ~CancelOnExit() { cancel_attempts(state_); }

 private:
  std::shared_ptr<RaceState> state_;
};

void launch(const std::shared_ptr<RaceState>& state, const AttemptStarter& start, std::size_t index) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  state->signals.push_back(signal);
  // The handler keeps the signal alive as long as the attempt can use its slot.
  auto on_end = [state, index, signal](std::exception_ptr error, std::optional<CommandError> failure) {
    // An attempt that throws (a fault, or our own cancellation reaching it)
    // is a failure that ends the race; after the race it changes nothing.
    if (error) failure = unavailable();
    record_finish(state, Finished{index, std::move(failure)});
  };
  asio::co_spawn(state->strand, start(index), asio::bind_cancellation_slot(signal->slot(), std::move(on_end)));
}

}  // namespace

runtime::Task<Result<std::size_t>> race(std::vector<std::string> addresses, Clock::time_point deadline,
                                         AttemptStarter start) {
  const runtime::Executor executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<RaceState>(asio::make_strand(executor));
  const CancelOnExit cancel_on_exit(state);

  std::vector<std::string> tried;
  tried.reserve(addresses.size());
  std::size_t next_address = 0;
  std::size_t pending = 0;
  std::optional<CommandError> kept;
  Clock::time_point next_launch = Clock::now();

  while (next_address < addresses.size() || pending > 0) {
    std::optional<Finished> finished;
    {
      std::lock_guard lock(state->mutex);
      if (!state->finished.empty()) {
        finished = std::move(state->finished.front());
        state->finished.pop_front();
      }
    }
    if (finished) {
      --pending;
      if (!finished->failure) co_return finished->index;
      if (!lets_race_go_on(*finished->failure)) co_return fail(std::move(*finished->failure));
      if (!kept) kept = std::move(finished->failure);
      next_launch = Clock::now();
      continue;
    }

    const Clock::time_point now = Clock::now();
    if (next_address < addresses.size() && now >= next_launch) {
      tried.push_back(addresses[next_address]);
      launch(state, start, next_address);
      ++next_address;
      ++pending;
      next_launch = now + kStagger;
      continue;
    }
    if (now >= deadline) {
      co_return fail(CommandError(CommandErrorCode::connection_timeout, "The connection attempt timed out.")
                         .with_tried_addresses(tried));
    }

    Clock::time_point wake_at = deadline;
    if (next_address < addresses.size() && next_launch < wake_at) wake_at = next_launch;
    std::shared_ptr<runtime::detail::OpenEvent> wake;
    {
      std::lock_guard lock(state->mutex);
      if (!state->finished.empty()) continue;
      wake = runtime::detail::make_open_event();
      state->wake = wake;
    }
    // Thrown Cancelled (the caller gave up) leaves through CancelOnExit.
    auto waiting = runtime::detail::wait_opened_for(std::move(wake), wake_at - now);
    co_await std::move(waiting);
  }

  if (kept) co_return fail(std::move(*kept));
  co_return fail(unavailable());
}

}  // namespace orvane::address_race::detail
