// Races between the runtime's waiting primitives and the things that end a
// wait: a grant against a token firing on another thread, a gate opening
// against a waiter's time limit, and a runtime shutdown that destroys tasks
// holding lock guards while others are queued behind them. Each case is run
// many times; what is checked is what must hold whichever side wins: every
// wait ends, and no lock is left held by nobody.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/call.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/async_rwlock.hpp"
#include "core/runtime/gate.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
using namespace rt::test_support;

// Starts two functions on two threads as close together as a spin start
// allows, and joins both.
void race(const std::function<void()>& first, const std::function<void()>& second) {
  std::atomic<int> ready{0};
  auto run = [&ready](const std::function<void()>& body) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    body();
  };
  std::thread one(run, std::cref(first));
  std::thread two(run, std::cref(second));
  one.join();
  two.join();
}

struct RaceRow {
  const char* name;
  std::function<std::shared_ptr<void>()> hold;  // takes the primitive so the waiter queues
  std::function<rt::Task<bool>(rt::CancellationToken*)> wait;  // true when granted (and given back)
  std::function<std::size_t()> waiting;
  std::function<bool()> free_now;  // takes and gives back at once
};

// The token fires on one thread while the holder gives the primitive back on
// another, so the grant and the withdrawal meet. Whichever wins, the waiter's
// task ends and the primitive is free afterwards: a grant the cancelled
// waiter does not take must not stay with it.
TEST(RuntimeRaceTest, a_grant_and_a_cancellation_at_the_same_moment_leave_the_lock_free) {
  rt::AsyncMutex mutex;
  rt::AsyncRwLock rwlock;
  rt::Semaphore semaphore(1);
  const std::vector<RaceRow> rows = {
      {"mutex", [&] { return std::shared_ptr<void>(std::make_shared<rt::AsyncMutex::Guard>(*mutex.try_lock())); },
       [&](rt::CancellationToken* token) -> rt::Task<bool> {
         const auto guard = co_await mutex.lock(token);
         co_return true;
       },
       [&] { return mutex.waiting(); }, [&] { return mutex.try_lock().has_value(); }},
      {"rwlock writer",
       [&] { return std::shared_ptr<void>(std::make_shared<rt::AsyncRwLock::ReadGuard>(*rwlock.try_read())); },
       [&](rt::CancellationToken* token) -> rt::Task<bool> {
         const auto guard = co_await rwlock.write(token);
         co_return true;
       },
       [&] { return rwlock.waiting(); }, [&] { return rwlock.try_write().has_value(); }},
      {"rwlock reader",
       [&] { return std::shared_ptr<void>(std::make_shared<rt::AsyncRwLock::WriteGuard>(*rwlock.try_write())); },
       [&](rt::CancellationToken* token) -> rt::Task<bool> {
         const auto guard = co_await rwlock.read(token);
         co_return true;
       },
       [&] { return rwlock.waiting(); }, [&] { return rwlock.try_write().has_value(); }},
      {"semaphore",
       [&] { return std::shared_ptr<void>(std::make_shared<rt::Semaphore::Permit>(*semaphore.try_acquire())); },
       [&](rt::CancellationToken* token) -> rt::Task<bool> {
         auto permit = co_await semaphore.acquire(token);
         co_return permit.ok();
       },
       [&] { return semaphore.waiting(); }, [&] { return semaphore.try_acquire().has_value(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int granted = 0;
    int cancelled = 0;
    for (int round = 0; round < 300; ++round) {
      auto holder = row.hold();
      rt::CancellationToken token;
      auto waiter = start(row.wait(&token));
      ASSERT_TRUE(eventually([&] { return row.waiting() == 1; }));
      race([&] { holder.reset(); }, [&] { token.cancel(); });
      try {
        if (outcome(waiter)) ++granted;
      } catch (const rt::Cancelled&) {
        ++cancelled;
      }
      ASSERT_EQ(row.waiting(), 0u);
      ASSERT_TRUE(eventually([&] { return row.free_now(); })) << "round " << round << ": held by nobody";
    }
    EXPECT_EQ(granted + cancelled, 300);
  }
}

// The same meeting with a time limit instead of a token: the holder lets go
// just as the waiter's limit passes.
TEST(RuntimeRaceTest, a_grant_at_the_moment_a_time_limit_passes_leaves_the_lock_free) {
  rt::AsyncRwLock rwlock;
  rt::Semaphore semaphore(1);
  for (int round = 0; round < 200; ++round) {
    const auto pause = std::chrono::microseconds(500 + (round % 10) * 100);
    auto reader = rwlock.try_read();
    auto permit = semaphore.try_acquire();
    auto writer = start([](rt::AsyncRwLock& rwlock) -> rt::Task<bool> {
      co_return (co_await rwlock.write_for(1ms)).has_value();
    }(rwlock));
    auto acquirer = start([](rt::Semaphore& semaphore) -> rt::Task<bool> {
      co_return (co_await semaphore.acquire_for(1ms)).has_value();
    }(semaphore));
    std::this_thread::sleep_for(pause);
    reader.reset();
    permit.reset();
    (void)outcome(writer);
    (void)outcome(acquirer);
    ASSERT_TRUE(eventually([&] { return rwlock.try_write().has_value(); })) << "round " << round;
    ASSERT_TRUE(eventually([&] { return semaphore.available() == 1; })) << "round " << round;
  }
}

// The gate opens on one thread just as a waiter's time limit passes. The
// waiter ends with the value or empty; either way it ends, and a later wait
// sees the value.
TEST(RuntimeRaceTest, a_gate_opened_as_a_timed_waiter_gives_up_ends_that_wait_once) {
  for (int round = 0; round < 200; ++round) {
    auto gate = std::make_shared<rt::AsyncGate<int>>();
    auto waiter = start([](std::shared_ptr<rt::AsyncGate<int>> gate) -> rt::Task<int> {
      int* value = co_await gate->async_wait_for(1ms);
      co_return value ? *value : -1;
    }(gate));
    std::this_thread::sleep_for(std::chrono::microseconds(500 + (round % 10) * 100));
    gate->open(round);
    const int seen = outcome(waiter);
    ASSERT_TRUE(seen == -1 || seen == round) << seen;
    auto later = start([](std::shared_ptr<rt::AsyncGate<int>> gate) -> rt::Task<int> {
      co_return (co_await gate->async_wait()).get();
    }(gate));
    ASSERT_EQ(outcome(later), round);
  }
}

// A runtime shut down while one task holds a guard and parks on a long timer
// and others are queued for the same lock (one with a time limit of its own):
// destroying the holder gives the lock to the next waiter, whose frame is
// destroyed in turn, and so on, inside the shutdown. The lock ends free, and
// nothing touches the runtime after it is gone (ASan checks the latter).
TEST(RuntimeRaceTest, shutdown_destroys_a_guard_holder_and_its_queued_waiters_and_leaves_the_locks_free) {
  rt::AsyncMutex mutex;
  rt::AsyncRwLock rwlock;
  {
    rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
    std::promise<void> holding;
    runtime.spawn([](rt::AsyncMutex& mutex, rt::AsyncRwLock& rwlock, std::promise<void>& holding) -> rt::Task<void> {
      const auto guard = co_await mutex.lock();
      const auto reading = co_await rwlock.read();
      holding.set_value();
      co_await rt::sleep_for(1h);
    }(mutex, rwlock, holding));
    ASSERT_EQ(holding.get_future().wait_for(kLimit), std::future_status::ready);
    runtime.spawn([](rt::AsyncMutex& mutex) -> rt::Task<void> {
      const auto guard = co_await mutex.lock();
      co_await rt::sleep_for(1h);
    }(mutex));
    runtime.spawn([](rt::AsyncRwLock& rwlock) -> rt::Task<void> {
      const auto guard = co_await rwlock.write_for(1h);
      co_await rt::sleep_for(1h);
    }(rwlock));
    // Queued behind the writer (were it first, it would share the lock).
    ASSERT_TRUE(eventually([&] { return rwlock.waiting() == 1; }));
    runtime.spawn([](rt::AsyncRwLock& rwlock) -> rt::Task<void> {
      const auto guard = co_await rwlock.read();
      co_await rt::sleep_for(1h);
    }(rwlock));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1 && rwlock.waiting() == 2; }));

    runtime.shutdown();
    EXPECT_FALSE(mutex.is_locked());
    EXPECT_EQ(mutex.waiting(), 0u);
    EXPECT_EQ(rwlock.readers(), 0u);
    EXPECT_FALSE(rwlock.has_writer());
    EXPECT_EQ(rwlock.waiting(), 0u);
  }
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_TRUE(rwlock.try_write());
}

// The end-of-run sweep and a late answer from a worker meet on one call, and
// the handle itself was moved to that worker's thread first: the call gets
// exactly one answer, whichever comes first.
TEST(RuntimeRaceTest, the_sweep_and_a_late_answer_from_another_thread_answer_a_call_once) {
  for (int round = 0; round < 300; ++round) {
    std::atomic<int> answers{0};
    orvane::commands::ReplySink sink{
        [&answers](std::string) { answers.fetch_add(1); },
        [&answers](orvane::commands::Json) { answers.fetch_add(1); },
    };
    orvane::commands::ReplyHandle reply(
        std::move(sink), orvane::CommandError(orvane::CommandErrorCode::terminal_unavailable, "Swept."));
    reply.track_until_answered();
    std::promise<orvane::commands::ReplyHandle> handed;
    auto received = handed.get_future();
    std::thread worker;
    race(
        [&] {
          worker = std::thread([received = std::move(received)]() mutable {
            orvane::commands::ReplyHandle moved = received.get();
            moved.resolve("1");
          });
          handed.set_value(std::move(reply));
        },
        [] { orvane::commands::ReplyHandle::answer_outstanding(); });
    worker.join();
    ASSERT_EQ(answers.load(), 1) << "round " << round;
  }
}

}  // namespace
