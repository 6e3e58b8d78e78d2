// The runtime's waiting primitives: AsyncMutex, AsyncRwLock and Semaphore.
// Order of service, exclusion, reader sharing and writer fairness, the end of
// a wait by token, time limit or closing, and the release of what a waiter
// held or was about to receive on every way out (exceptions, a waiter whose
// coroutine is destroyed while its grant is in flight).
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/async_rwlock.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
using namespace rt::test_support;

template <class T>
bool is_pending(std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::timeout;
}

rt::Task<void> lock_and_enter(rt::AsyncMutex& mutex, Section& section, int who) {
  const auto guard = co_await mutex.lock();
  section.enter(who);
  co_await rt::sleep_for(1ms);  // give an overlap, were one possible, time to show
  section.leave();
}

TEST(AsyncMutexTest, waiters_get_the_lock_one_at_a_time_in_arrival_order) {
  rt::AsyncMutex mutex;
  Section section;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  std::vector<std::future<void>> waiters;
  for (int who = 0; who < 6; ++who) {
    waiters.push_back(start(lock_and_enter(mutex, section, who)));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(who) + 1; }));
  }
  held.reset();
  for (auto& waiter : waiters) outcome(waiter);
  EXPECT_EQ(section.entries, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(section.most_inside, 1);
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutexTest, excludes_under_contention_from_many_threads) {
  rt::AsyncMutex mutex;
  Section section;
  long counter = 0;  // plain on purpose: only the mutex orders the updates
  std::vector<std::future<void>> workers;
  for (int who = 0; who < 8; ++who) {
    workers.push_back(start([](rt::AsyncMutex& mutex, Section& section, long& counter, int who) -> rt::Task<void> {
      for (int round = 0; round < 100; ++round) {
        const auto guard = co_await mutex.lock();
        section.enter(who);
        const long seen = counter;
        co_await rt::sleep_for(0ms);
        counter = seen + 1;
        section.leave();
      }
    }(mutex, section, counter, who)));
  }
  for (auto& worker : workers) outcome(worker);
  EXPECT_EQ(counter, 800);
  EXPECT_EQ(section.most_inside, 1);
}

TEST(AsyncMutexTest, an_exception_in_the_guarded_section_unlocks) {
  rt::AsyncMutex mutex;
  auto failing = start([](rt::AsyncMutex& mutex) -> rt::Task<void> {
    const auto guard = co_await mutex.lock();
    co_await rt::sleep_for(0ms);
    throw std::runtime_error("inside");
  }(mutex));
  EXPECT_THROW(outcome(failing), std::runtime_error);
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

// A waiter parked from an io_context that is destroyed after the lock was
// granted to it but before it could resume: the grant must not stay with the
// vanished coroutine.
TEST(AsyncMutexTest, a_grant_whose_waiter_is_destroyed_before_resuming_passes_to_the_next) {
  rt::AsyncMutex mutex;
  Section section;
  auto held = mutex.try_lock();
  bool resumed = false;
  std::future<void> next;
  {
    boost::asio::io_context abandoned;
    boost::asio::co_spawn(
        abandoned,
        [](rt::AsyncMutex& mutex, bool& resumed) -> rt::Task<void> {
          const auto guard = co_await mutex.lock();
          resumed = true;
        }(mutex, resumed),
        boost::asio::detached);
    abandoned.poll();
    ASSERT_EQ(mutex.waiting(), 1u);
    next = start(lock_and_enter(mutex, section, 1));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 2; }));

    held.reset();  // granted to the first waiter, whose context never runs again
    EXPECT_TRUE(mutex.is_locked());
    EXPECT_EQ(mutex.waiting(), 1u);
  }
  EXPECT_FALSE(resumed);
  outcome(next);
  EXPECT_EQ(section.entries, std::vector<int>{1});
  EXPECT_TRUE(eventually([&] { return !mutex.is_locked(); }));
}

// Asio's own per-operation cancellation (here from racing the wait against a
// timer) withdraws a queued waiter just as a token does.
TEST(AsyncMutexTest, a_wait_that_loses_a_race_against_a_timer_is_withdrawn) {
  using namespace boost::asio::experimental::awaitable_operators;
  rt::AsyncMutex mutex;
  auto held = mutex.try_lock();
  std::promise<std::size_t> winner;
  // A strand: Asio's cancellation signals are not thread-safe on their own.
  boost::asio::co_spawn(
      boost::asio::make_strand(rt::Runtime::shared().executor()),
      [](rt::AsyncMutex& mutex) -> rt::Task<std::size_t> {
        auto lock_then_leave = [](rt::AsyncMutex& mutex) -> rt::Task<void> { const auto guard = co_await mutex.lock(); };
        const auto first = co_await (lock_then_leave(mutex) || rt::sleep_for(20ms));
        co_return first.index();
      }(mutex),
      [&winner](std::exception_ptr error, std::size_t index) {
        if (error)
          winner.set_exception(error);
        else
          winner.set_value(index);
      });
  auto first = winner.get_future();
  EXPECT_EQ(outcome(first), 1u);  // the timer
  EXPECT_EQ(mutex.waiting(), 0u);
  held.reset();
  EXPECT_TRUE(mutex.try_lock());
}

// One row per primitive and grant kind: something holds it, a waiter queues
// behind with a token, the token fires.
struct CancelCase {
  const char* name;
  std::function<std::shared_ptr<void>()> hold;
  std::function<rt::Task<void>(rt::CancellationToken*)> wait;
  std::function<std::size_t()> waiting;
  std::function<bool()> free_now;  // takes and gives back at once
};

TEST(AsyncMutexTest, a_cancelled_waiter_ends_cancelled_and_takes_nothing_in_every_primitive) {
  rt::AsyncMutex mutex;
  rt::AsyncRwLock rwlock;
  rt::Semaphore semaphore(1);
  const std::vector<CancelCase> cases = {
      {"mutex", [&] { return std::shared_ptr<void>(std::make_shared<rt::AsyncMutex::Guard>(*mutex.try_lock())); },
       [&](rt::CancellationToken* token) -> rt::Task<void> { co_await mutex.lock(token); },
       [&] { return mutex.waiting(); }, [&] { return mutex.try_lock().has_value(); }},
      {"rwlock writer behind a reader",
       [&] { return std::shared_ptr<void>(std::make_shared<rt::AsyncRwLock::ReadGuard>(*rwlock.try_read())); },
       [&](rt::CancellationToken* token) -> rt::Task<void> { co_await rwlock.write(token); },
       [&] { return rwlock.waiting(); }, [&] { return rwlock.try_write().has_value(); }},
      {"rwlock reader behind a writer",
       [&] { return std::shared_ptr<void>(std::make_shared<rt::AsyncRwLock::WriteGuard>(*rwlock.try_write())); },
       [&](rt::CancellationToken* token) -> rt::Task<void> { co_await rwlock.read(token); },
       [&] { return rwlock.waiting(); }, [&] { return rwlock.try_write().has_value(); }},
      {"semaphore", [&] { return std::shared_ptr<void>(std::make_shared<rt::Semaphore::Permit>(*semaphore.try_acquire())); },
       [&](rt::CancellationToken* token) -> rt::Task<void> { (void)co_await semaphore.acquire(token); },
       [&] { return semaphore.waiting(); }, [&] { return semaphore.try_acquire().has_value(); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto holder = row.hold();
    rt::CancellationToken token;
    auto waiter = start(row.wait(&token));
    ASSERT_TRUE(eventually([&] { return row.waiting() == 1; }));
    token.cancel();
    EXPECT_THROW(outcome(waiter), rt::Cancelled);
    EXPECT_EQ(row.waiting(), 0u);
    holder.reset();
    EXPECT_TRUE(row.free_now());

    // A token that fired before the wait began takes nothing, even when free.
    auto late = start(row.wait(&token));
    EXPECT_THROW(outcome(late), rt::Cancelled);
    EXPECT_TRUE(row.free_now());
  }
}

TEST(AsyncRwLockTest, readers_hold_the_lock_together_and_keep_writers_out) {
  rt::AsyncRwLock lock;
  std::vector<std::future<rt::AsyncRwLock::ReadGuard>> readers;
  for (int reader = 0; reader < 4; ++reader) readers.push_back(start(lock.read()));
  std::vector<rt::AsyncRwLock::ReadGuard> held;
  for (auto& reader : readers) held.push_back(outcome(reader));
  EXPECT_EQ(lock.readers(), 4u);
  EXPECT_FALSE(lock.try_write());
  held.clear();
  EXPECT_TRUE(lock.try_write());
}

TEST(AsyncRwLockTest, a_waiting_writer_keeps_later_readers_out_until_it_has_written) {
  rt::AsyncRwLock lock;
  auto first_reader = lock.try_read();
  auto writer = start(lock.write());
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  EXPECT_FALSE(lock.try_read());  // would overtake the writer
  auto late_reader = start(lock.read());
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));

  first_reader.reset();
  auto write_guard = outcome(writer);
  EXPECT_TRUE(lock.has_writer());
  EXPECT_TRUE(is_pending(late_reader));
  write_guard.unlock();
  const auto read_guard = outcome(late_reader);
  EXPECT_EQ(lock.readers(), 1u);
}

TEST(AsyncRwLockTest, readers_queued_behind_a_writer_enter_together) {
  rt::AsyncRwLock lock;
  auto first_reader = lock.try_read();
  auto writer = start(lock.write());
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  auto second = start(lock.read());
  auto third = start(lock.read());
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 3; }));
  first_reader.reset();
  outcome(writer).unlock();
  const auto second_guard = outcome(second);
  const auto third_guard = outcome(third);
  EXPECT_EQ(lock.readers(), 2u);
}

TEST(AsyncRwLockTest, a_cancelled_writer_lets_the_readers_behind_it_in) {
  rt::AsyncRwLock lock;
  auto first_reader = lock.try_read();
  rt::CancellationToken token;
  auto writer = start(lock.write(&token));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  auto reader = start(lock.read());
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  token.cancel();
  EXPECT_THROW(outcome(writer), rt::Cancelled);
  const auto read_guard = outcome(reader);  // while the first reader still holds
  EXPECT_EQ(lock.readers(), 2u);
}

TEST(AsyncRwLockTest, write_for_gives_up_at_its_limit_and_succeeds_within_it) {
  rt::AsyncRwLock lock;
  auto reader = lock.try_read();
  auto gave_up = start(lock.write_for(20ms));
  EXPECT_FALSE(outcome(gave_up).has_value());
  EXPECT_EQ(lock.waiting(), 0u);

  auto in_time = start(lock.write_for(kLimit));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  reader.reset();
  EXPECT_TRUE(outcome(in_time).has_value());
  EXPECT_TRUE(lock.try_write());  // nothing left behind by either wait
}

// A primitive destroyed while a waiter with a time limit is queued: the
// waiter's time limit, its Asio cancellation slot and a grant in flight to it
// can still fire afterwards, and once reached the destroyed list through raw
// pointers. The semaphore lives in storage the test owns; once destroyed, the
// storage is filled with 0xFF bytes, so a handler that still reaches it
// finds a mutex that no lock call accepts (glibc answers EINVAL, and
// std::mutex throws) instead of silently using freed memory. The context is
// the test's own, so the order is fixed.
class DestroyedSemaphore {
 public:
  DestroyedSemaphore() : semaphore_(new (storage_) rt::Semaphore(0)) {}
  ~DestroyedSemaphore() { destroy(); }
  rt::Semaphore& operator*() const { return *semaphore_; }
  rt::Semaphore* operator->() const { return semaphore_; }
  void destroy() {
    if (!semaphore_) return;
    semaphore_->~Semaphore();
    semaphore_ = nullptr;
    std::memset(storage_, 0xFF, sizeof storage_);
  }

 private:
  alignas(rt::Semaphore) unsigned char storage_[sizeof(rt::Semaphore)];
  rt::Semaphore* semaphore_;
};

rt::Task<void> acquire_within(rt::Semaphore& semaphore, std::chrono::milliseconds limit, bool& resumed) {
  (void)co_await semaphore.acquire_for(limit);
  resumed = true;
}

TEST(SemaphoreTest, destroying_it_with_a_time_limited_waiter_queued_leaves_no_handler_behind) {
  bool resumed = false;
  {
    // Cancelled right after the destruction: the slot handler runs at once,
    // while the waiter's coroutine is still waiting to be unwound.
    boost::asio::io_context context;
    boost::asio::cancellation_signal signal;
    DestroyedSemaphore semaphore;
    boost::asio::co_spawn(context, acquire_within(*semaphore, 300ms, resumed),
                          boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::detached));
    context.poll();
    ASSERT_EQ(semaphore->waiting(), 1u);
    boost::asio::post(context, [&] {
      semaphore.destroy();
      // On the context's own thread the signal reaches the waiter inline.
      signal.emit(boost::asio::cancellation_type::all);
    });
    EXPECT_NO_THROW(context.poll());
    std::this_thread::sleep_for(350ms);  // and its time limit passes
    EXPECT_NO_THROW(context.run_for(50ms));
  }
  {
    // The time limit passes before the destruction; its handler runs after.
    boost::asio::io_context context;
    DestroyedSemaphore semaphore;
    // The limit is long enough that it cannot pass while the waiter is
    // being queued on a loaded machine; the sleep then outlasts it.
    boost::asio::co_spawn(context, acquire_within(*semaphore, 300ms, resumed), boost::asio::detached);
    context.poll();
    ASSERT_EQ(semaphore->waiting(), 1u);
    std::this_thread::sleep_for(350ms);
    semaphore.destroy();
    EXPECT_NO_THROW(context.run_for(50ms));
  }
  {
    // A permit granted to the waiter is in flight when the semaphore goes,
    // and the waiter's context is destroyed before it could resume: the
    // grant must not be given back to the destroyed semaphore.
    DestroyedSemaphore semaphore;
    {
      boost::asio::io_context context;
      boost::asio::co_spawn(context, acquire_within(*semaphore, 1h, resumed), boost::asio::detached);
      context.poll();
      ASSERT_EQ(semaphore->waiting(), 1u);
      semaphore->release();
      semaphore.destroy();
    }
  }
  EXPECT_FALSE(resumed);  // each waiter's coroutine was destroyed, not resumed
}

rt::Task<int> acquire_and_report(rt::Semaphore& semaphore, std::vector<rt::Semaphore::Permit>& kept, std::mutex& kept_mutex,
                                 int who) {
  auto permit = co_await semaphore.acquire();
  if (!permit) co_return -1;
  std::lock_guard lock(kept_mutex);
  kept.push_back(std::move(permit).value());
  co_return who;
}

TEST(SemaphoreTest, counts_permits_and_serves_waiters_in_arrival_order) {
  rt::Semaphore semaphore(2);
  auto first = semaphore.try_acquire();
  auto second = semaphore.try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(semaphore.try_acquire());
  EXPECT_EQ(semaphore.available(), 0u);

  std::vector<rt::Semaphore::Permit> kept;
  std::mutex kept_mutex;
  std::vector<std::future<int>> waiters;
  for (int who = 0; who < 3; ++who) {
    waiters.push_back(start(acquire_and_report(semaphore, kept, kept_mutex, who)));
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == static_cast<std::size_t>(who) + 1; }));
  }
  first.reset();
  second.reset();
  EXPECT_EQ(outcome(waiters[0]), 0);
  EXPECT_EQ(outcome(waiters[1]), 1);
  EXPECT_TRUE(is_pending(waiters[2]));  // the latest arrival still waits
  semaphore.release(1);                 // an added permit, not a returned one
  EXPECT_EQ(outcome(waiters[2]), 2);
  {
    std::lock_guard lock(kept_mutex);
    kept.clear();
  }
  EXPECT_EQ(semaphore.available(), 3u);
}

TEST(SemaphoreTest, close_wakes_every_waiter_and_refuses_later_acquires) {
  rt::Semaphore semaphore(1);
  auto held = semaphore.try_acquire();
  std::vector<std::future<bool>> waiters;
  for (int waiter = 0; waiter < 3; ++waiter) {
    waiters.push_back(start([](rt::Semaphore& semaphore) -> rt::Task<bool> {
      const auto permit = co_await semaphore.acquire();
      co_return !permit && permit.error() == rt::Semaphore::Closed{};
    }(semaphore)));
  }
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 3; }));
  semaphore.close();
  for (auto& waiter : waiters) EXPECT_TRUE(outcome(waiter));
  EXPECT_TRUE(semaphore.is_closed());

  auto refused = start([](rt::Semaphore& semaphore) -> rt::Task<bool> {
    const auto permit = co_await semaphore.acquire();
    co_return !permit;
  }(semaphore));
  EXPECT_TRUE(outcome(refused));
  auto timed = start(semaphore.acquire_for(kLimit));
  EXPECT_FALSE(outcome(timed).has_value());
  EXPECT_FALSE(semaphore.try_acquire());
  held.reset();  // a permit handed out before closing still returns
  EXPECT_EQ(semaphore.available(), 1u);
  EXPECT_FALSE(semaphore.try_acquire());
}

TEST(SemaphoreTest, acquire_for_gives_up_at_its_limit_without_taking_a_permit) {
  rt::Semaphore semaphore(1);
  auto held = semaphore.try_acquire();
  auto gave_up = start(semaphore.acquire_for(20ms));
  EXPECT_FALSE(outcome(gave_up).has_value());
  EXPECT_EQ(semaphore.waiting(), 0u);

  auto in_time = start(semaphore.acquire_for(kLimit));
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
  held.reset();
  auto permit = outcome(in_time);
  EXPECT_TRUE(permit.has_value());
  permit.reset();
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(SemaphoreTest, a_permit_returns_when_its_holder_throws) {
  rt::Semaphore semaphore(1);
  auto failing = start([](rt::Semaphore& semaphore) -> rt::Task<void> {
    const auto permit = co_await semaphore.acquire();
    co_await rt::sleep_for(0ms);
    throw std::runtime_error("holder failed");
  }(semaphore));
  EXPECT_THROW(outcome(failing), std::runtime_error);
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(SemaphoreTest, a_permit_granted_to_a_destroyed_waiter_returns) {
  rt::Semaphore semaphore(1);
  auto held = semaphore.try_acquire();
  {
    boost::asio::io_context abandoned;
    boost::asio::co_spawn(
        abandoned,
        [](rt::Semaphore& semaphore) -> rt::Task<void> { const auto permit = co_await semaphore.acquire(); }(semaphore),
        boost::asio::detached);
    abandoned.poll();
    ASSERT_EQ(semaphore.waiting(), 1u);
    held.reset();
    EXPECT_EQ(semaphore.available(), 0u);  // in flight to the waiter
  }
  EXPECT_EQ(semaphore.available(), 1u);
}

}  // namespace
