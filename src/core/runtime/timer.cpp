// Sleeping and time limits for tasks (see timer.hpp).
#include "core/runtime/timer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/async_gate.hpp"

namespace asio = boost::asio;

namespace orvane::runtime {

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  const Executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> detail::start_within(Task<void> run, std::shared_ptr<OpenEvent> finished,
                                std::chrono::steady_clock::duration limit) {
  // finish_run catches everything the task throws, so detached is safe here.
  const Executor executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, std::move(run), asio::detached);
  co_return co_await wait_opened_for(std::move(finished), limit);
}

Task<bool> with_time_limit(Task<void> task, std::chrono::steady_clock::duration limit) {
  auto run = std::make_shared<detail::LimitedRun<void>>();
  const auto finished = run->finished;
  const bool in_time = co_await detail::start_within(detail::finish_run(std::move(task), run), finished, limit);
  if (!in_time) co_return false;
  if (run->error) std::rethrow_exception(run->error);
  co_return true;
}

}  // namespace orvane::runtime
