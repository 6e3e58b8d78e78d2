// The coroutine vocabulary of Orvane's back end: a task is a Boost.Asio
// awaitable, and every task runs on an executor of the shared runtime.
//
// Kept apart so that code which only passes tasks around pulls in the
// awaitable header and nothing else of Asio.
//
// g++ 12 miscompiles a co_await on an Asio awaitable written inside an if or
// switch condition (`if (!co_await f(x))`, `switch (co_await f(x))`): the
// awaited call receives garbage arguments. Await into a local first:
//   const bool done = co_await f(x);
//   if (!done) ...
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace orvane::runtime {

template <class T>
using Task = boost::asio::awaitable<T>;

// The executor tasks run on (the runtime's workers, or a test's own context).
using Executor = boost::asio::any_io_executor;

}  // namespace orvane::runtime
