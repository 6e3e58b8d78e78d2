// The cancelling time limit (see cancelling_limit.hpp).
#include "core/runtime/cancelling_limit.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/runtime/async_gate.hpp"

namespace asio = boost::asio;

namespace orvane::runtime::detail {
namespace {

using Strand = asio::strand<Executor>;

// Emitted on the strand the task runs on: a cancellation signal is not
// thread-safe against the operation that holds its slot.
void cancel_on(const Strand& strand, std::shared_ptr<asio::cancellation_signal> signal) {
  asio::post(strand, [signal = std::move(signal)] { signal->emit(asio::cancellation_type::terminal); });
}

}  // namespace

Task<bool> start_cancellable_within(Task<void> run, std::shared_ptr<OpenEvent> finished,
                                    std::chrono::steady_clock::duration limit) {
  const Executor executor = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(executor);
  auto signal = std::make_shared<asio::cancellation_signal>();
  // finish_run catches everything the task throws; the handler only keeps
  // the signal alive while the task may use its slot.
  auto on_end = [signal](std::exception_ptr) {};
  asio::co_spawn(strand, std::move(run), asio::bind_cancellation_slot(signal->slot(), std::move(on_end)));
  bool in_time = false;
  try {
    auto waiting = wait_opened_for(std::move(finished), limit);
    in_time = co_await std::move(waiting);
  } catch (...) {
    cancel_on(strand, signal);
    throw;
  }
  if (!in_time) cancel_on(strand, signal);
  co_return in_time;
}

}  // namespace orvane::runtime::detail
