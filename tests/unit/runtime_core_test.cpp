// The shared runtime itself: block_on, spawn's failure report, shutdown and
// the unwinding of parked tasks; cancellation tokens; sleeping and time
// limits.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/call.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
using namespace rt::test_support;

// Runs a task on the shared runtime, failing instead of hanging.
template <class T>
T run(rt::Task<T> task) {
  auto result = rt::Runtime::shared().block_on(rt::with_time_limit(std::move(task), kLimit));
  if (!result) throw std::runtime_error("the task did not finish in time");
  return std::move(*result);
}

struct Boom : std::runtime_error {
  explicit Boom(int code) : std::runtime_error("boom"), code(code) {}
  int code;
};

// A result type that Asio's own co_spawn completion could not carry (it needs
// a default constructor).
struct NoDefault {
  explicit NoDefault(int value) : value(std::make_unique<int>(value)) {}
  std::unique_ptr<int> value;
};

// Sends file descriptor 2 to a temporary file while alive.
class StderrToFile {
 public:
  StderrToFile() {
    std::fflush(stderr);
    saved_ = dup(2);
    char name[] = "/tmp/orvane-stderr-XXXXXX";
    const int file = mkstemp(name);
    path_ = name;
    dup2(file, 2);
    close(file);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::remove(path_.c_str());
  }
  std::string text() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  int saved_ = -1;
  std::string path_;
};

TEST(RuntimeTest, block_on_returns_the_value_of_a_task_run_on_a_worker) {
  auto& runtime = rt::Runtime::shared();
  EXPECT_GE(runtime.worker_threads(), 2u);
  EXPECT_FALSE(runtime.on_worker_thread());
  const auto [value, on_worker] = runtime.block_on([]() -> rt::Task<std::pair<int, bool>> {
    co_return std::pair{42, rt::Runtime::shared().on_worker_thread()};
  }());
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(on_worker);

  const NoDefault moved = runtime.block_on([]() -> rt::Task<NoDefault> { co_return NoDefault(7); }());
  EXPECT_EQ(*moved.value, 7);
}

TEST(RuntimeTest, block_on_rethrows_the_task_exception_unchanged) {
  try {
    rt::Runtime::shared().block_on([]() -> rt::Task<int> {
      throw Boom(3);
      co_return 0;
    }());
    FAIL() << "no exception";
  } catch (const Boom& boom) {
    EXPECT_EQ(boom.code, 3);
  }
  EXPECT_THROW(rt::Runtime::shared().block_on([]() -> rt::Task<void> {
    throw Boom(4);
    co_return;
  }()),
               Boom);
}

TEST(RuntimeTest, block_on_refuses_to_stall_a_worker_of_its_own_runtime) {
  const bool refused = run([]() -> rt::Task<bool> {
    try {
      rt::Runtime::shared().block_on([]() -> rt::Task<int> { co_return 1; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(refused);
}

TEST(RuntimeTest, a_spawned_task_that_throws_is_reported_on_one_stderr_line) {
  StderrToFile captured;
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  runtime.spawn([]() -> rt::Task<void> {
    throw std::runtime_error("disk on fire");
    co_return;
  }());
  ASSERT_TRUE(eventually([&] { return captured.text().find('\n') != std::string::npos; }));
  // The runtime carries on after the failure.
  EXPECT_EQ(runtime.block_on([]() -> rt::Task<int> { co_return 5; }()), 5);
  runtime.shutdown();
  EXPECT_EQ(captured.text(), "orvane: a background task failed: disk on fire\n");
}

TEST(RuntimeTest, shutdown_joins_the_threads_and_fails_block_on_callers) {
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  // A caller waiting for a task that would never end.
  std::promise<void> started;
  auto answer = std::make_shared<std::promise<std::string>>();
  std::thread caller([&runtime, &started, answer] {
    try {
      runtime.block_on([](std::promise<void>& started) -> rt::Task<void> {
        started.set_value();
        co_await rt::sleep_for(1h);
      }(started));
      answer->set_value("finished");
    } catch (const rt::RuntimeStopped&) {
      answer->set_value("stopped");
    }
  });
  auto answered = answer->get_future();
  if (started.get_future().wait_for(kLimit) == std::future_status::ready) runtime.shutdown();
  const bool in_time = answered.wait_for(kLimit) == std::future_status::ready;
  if (in_time)
    caller.join();
  else
    caller.detach();  // a broken shutdown must fail the test, not hang it
  ASSERT_TRUE(in_time);
  EXPECT_EQ(answered.get(), "stopped");
  EXPECT_TRUE(runtime.is_shut_down());
  EXPECT_THROW(runtime.block_on([]() -> rt::Task<int> { co_return 1; }()), rt::RuntimeStopped);
  runtime.shutdown();  // a second call returns at once
}

TEST(RuntimeTest, destroying_a_runtime_unwinds_parked_tasks_and_releases_their_guards) {
  rt::AsyncMutex mutex;  // outlives the runtime and its tasks
  {
    rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
    std::promise<void> locked;
    runtime.spawn([](rt::AsyncMutex& mutex, std::promise<void>& locked) -> rt::Task<void> {
      const auto guard = co_await mutex.lock();
      locked.set_value();
      co_await rt::sleep_for(1h);
    }(mutex, locked));
    ASSERT_EQ(locked.get_future().wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(mutex.is_locked());
  }
  EXPECT_FALSE(mutex.is_locked());
}

// A command task suspended on a long timer when the runtime shuts down: the
// shutdown destroys it, so its reply handle answers the call with the
// fallback error, before the runtime object itself goes away.
TEST(RuntimeTest, shutdown_answers_a_call_whose_task_is_suspended_on_a_long_timer) {
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  auto answer = std::make_shared<std::promise<std::string>>();
  orvane::commands::ReplySink sink{
      [answer](std::string text) { answer->set_value("resolved:" + text); },
      [answer](orvane::commands::Json rejection) { answer->set_value("rejected:" + rejection.dump()); },
  };
  orvane::commands::ReplyHandle reply(
      std::move(sink), orvane::CommandError(orvane::CommandErrorCode::terminal_unavailable, "The fallback."));
  std::promise<void> suspended;
  runtime.spawn([](orvane::commands::ReplyHandle reply, std::promise<void>& suspended) -> rt::Task<void> {
    suspended.set_value();
    co_await rt::sleep_for(1h);
    reply.resolve("\"too late\"");
  }(std::move(reply), suspended));
  ASSERT_EQ(suspended.get_future().wait_for(kLimit), std::future_status::ready);

  runtime.shutdown();
  auto answered = answer->get_future();
  ASSERT_EQ(answered.wait_for(0s), std::future_status::ready) << "the call was left without an answer";
  EXPECT_EQ(answered.get(), R"(rejected:{"code":"terminal_unavailable","message":"The fallback."})");
}

// A task parked where the shutdown cannot reach it (a semaphore nobody will
// release) keeps its frame; the command layer's sweep answers its call.
TEST(RuntimeTest, calls_parked_outside_the_event_loop_are_answered_by_the_sweep) {
  int answers = 0;
  std::string rejection;
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  // Its waiter stays parked; destroyed before the runtime, which then
  // destroys the unwound frame.
  rt::Semaphore never(0);
  orvane::commands::ReplySink sink{
      [&](std::string) { ++answers; },
      [&](orvane::commands::Json value) {
        ++answers;
        rejection = value.dump();
      },
  };
  orvane::commands::ReplyHandle reply(
      std::move(sink), orvane::CommandError(orvane::CommandErrorCode::terminal_unavailable, "Parked."));
  reply.track_until_answered();
  runtime.spawn([](orvane::commands::ReplyHandle reply, rt::Semaphore& never) -> rt::Task<void> {
    (void)co_await never.acquire();
    reply.resolve("1");
  }(std::move(reply), never));
  ASSERT_TRUE(eventually([&] { return never.waiting() == 1; }));

  runtime.shutdown();
  EXPECT_EQ(answers, 0);
  orvane::commands::ReplyHandle::answer_outstanding();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(rejection, R"({"code":"terminal_unavailable","message":"Parked."})");
  orvane::commands::ReplyHandle::answer_outstanding();  // answered once only
  EXPECT_EQ(answers, 1);
}

TEST(RuntimeCancellationTest, fires_each_callback_once_through_any_copy) {
  rt::CancellationToken token;
  const rt::CancellationToken copy = token;
  int first = 0;
  int second = 0;
  auto first_registration = token.on_cancel([&] { ++first; });
  auto second_registration = copy.on_cancel([&] { ++second; });
  EXPECT_FALSE(token.is_cancelled());
  copy.cancel();
  token.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(RuntimeCancellationTest, a_dropped_registration_is_not_called_and_a_late_one_runs_at_once) {
  rt::CancellationToken token;
  int calls = 0;
  {
    auto registration = token.on_cancel([&] { ++calls; });
  }
  token.cancel();
  EXPECT_EQ(calls, 0);
  auto late = token.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(RuntimeTimerTest, sleep_for_waits_at_least_its_duration) {
  const auto started = std::chrono::steady_clock::now();
  run([]() -> rt::Task<int> {
    co_await rt::sleep_for(30ms);
    co_return 0;
  }());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST(RuntimeTimerTest, with_time_limit_gives_the_value_the_exception_or_nothing_on_overrun) {
  EXPECT_EQ(run(rt::with_time_limit([]() -> rt::Task<int> { co_return 9; }(), kLimit)), std::optional<int>(9));
  EXPECT_THROW(run(rt::with_time_limit(
                   []() -> rt::Task<int> {
                     throw Boom(1);
                     co_return 0;
                   }(),
                   kLimit)),
               Boom);

  // An overrun task is left behind and runs on to its own end.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  const bool in_time = run(rt::with_time_limit(
      [](std::shared_ptr<std::atomic<bool>> finished) -> rt::Task<void> {
        co_await rt::sleep_for(2s);
        *finished = true;
      }(finished),
      10ms));
  EXPECT_FALSE(in_time);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_TRUE(eventually([&] { return finished->load(); }));
}

}  // namespace
