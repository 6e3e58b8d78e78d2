// Starting an item of a bounded run beside its caller (bounded_runs.hpp).
#include "core/runtime/bounded_runs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdio>

namespace orvane::runtime::detail {

Task<void> start_beside(Task<void> task) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Items catch their own failures; anything else escaping is a fault of
  // the program, reported like a spawned task's.
  boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& fault) {
      std::fprintf(stderr, "A bounded run's item failed: %s\n", fault.what());
    } catch (...) {
      std::fprintf(stderr, "A bounded run's item failed.\n");
    }
  });
}

}  // namespace orvane::runtime::detail
