// The shutdown state: which profile locks enter() takes and in what order,
// its refusals before and after waiting, the reservation's refusals (phase,
// running SQL jobs, editor sessions) with their texts, the phase a released
// reservation leaves behind, and the release of every hold by an enter()
// that is abandoned while it waits.
#include "core/shutdown/shutdown_state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
namespace sd = orvane::shutdown;
using orvane::CommandError;
using orvane::CommandErrorCode;
using orvane::connections::ConnectionManager;
namespace cts = orvane::connections::test_support;
using rt::test_support::eventually;
using rt::test_support::outcome;
using rt::test_support::start;

constexpr const char* kPaused = "Orvane is preparing to close or install an update. New SQL work is paused.";
constexpr const char* kQueriesRunning =
    "Finish or cancel running SQL queries before closing, restarting, or installing an update.";

template <class T>
bool is_pending(std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::timeout;
}

std::optional<sd::LifecycleGuard> enter_now(sd::ShutdownState& state, std::vector<std::string> ids, bool exclusive) {
  auto future = start(state.enter(std::move(ids), exclusive));
  return outcome(future);
}

orvane::Result<sd::LifecycleGuard> change_now(ConnectionManager& manager, const std::string& id) {
  auto future = start(manager.lock_profile_change(id));
  return outcome(future);
}

orvane::Result<sd::LifecycleGuard> editor_now(ConnectionManager& manager, const std::string& id) {
  auto future = start(manager.lock_editor_lifecycle(id));
  return outcome(future);
}

using Ids = std::vector<std::string>;

orvane::Result<sd::ShutdownReservation> reserve_now(ConnectionManager& manager, bool allow_exiting) {
  auto future = start(manager.reserve_application_shutdown(allow_exiting));
  return outcome(future);
}

// Whether the enter got its guard before a 100 ms timer ended the wait.
rt::Task<bool> enter_or_give_up(sd::ShutdownState& state, Ids ids) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto entering = state.enter(std::move(ids), false);
  auto first = co_await (std::move(entering) || rt::sleep_for(100ms));
  co_return first.index() == 0;
}

void set_phase(sd::ShutdownState& state, sd::Phase phase) {
  state.phase_cell()->store(static_cast<std::uint8_t>(phase));
}

TEST(ShutdownStateTest, enter_with_no_ids_holds_only_the_application_lock) {
  ConnectionManager manager;
  auto& state = manager.shutdown_state();
  auto guard = enter_now(state, {}, true);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->profile_guards().empty());
  // The shared application hold keeps a reservation out until it goes.
  auto reservation = start(manager.reserve_application_shutdown(false));
  ASSERT_TRUE(eventually([&] { return state.application_waiters() == 1; }));
  EXPECT_TRUE(is_pending(reservation));
  guard.reset();
  EXPECT_TRUE(outcome(reservation).ok());
}

TEST(ShutdownStateTest, enter_takes_each_distinct_profile_once_in_ascending_order) {
  sd::ShutdownState state;
  auto guard = enter_now(state, {"b", "a", "b"}, true);
  ASSERT_TRUE(guard);
  ASSERT_EQ(guard->profile_guards().size(), 2u);
  EXPECT_TRUE(guard->profile_guards()[0].is_exclusive());
  EXPECT_FALSE(state.profile_lock("a")->try_read());
  EXPECT_FALSE(state.profile_lock("b")->try_read());
  guard.reset();
  EXPECT_TRUE(state.profile_lock("a")->try_write());
  EXPECT_TRUE(state.profile_lock("b")->try_write());

  // With "b" taken elsewhere, an enter over {"b", "a"} already holds "a"
  // while it waits for "b": the order is by id, not by the caller's list.
  auto b_held = state.profile_lock("b")->try_write();
  auto waiting = start(state.enter(Ids{"b", "a"}, false));
  ASSERT_TRUE(eventually([&] { return state.profile_lock("b")->waiting() == 1; }));
  EXPECT_FALSE(state.profile_lock("a")->try_write());
  EXPECT_TRUE(state.profile_lock("a")->try_read());  // shared holds share
  b_held.reset();
  auto shared = outcome(waiting);
  ASSERT_TRUE(shared);
  EXPECT_FALSE(shared->profile_guards()[0].is_exclusive());
}

TEST(ShutdownStateTest, exclusive_profile_holds_exclude_each_other_and_shared_ones_do_not) {
  ConnectionManager manager;
  auto change = change_now(manager, "p");
  ASSERT_TRUE(change.ok());
  auto second = start(manager.lock_profile_change("p"));
  ASSERT_TRUE(eventually([&] { return manager.shutdown_state().profile_lock("p")->waiting() == 1; }));
  auto editor = start(manager.lock_editor_lifecycle("p"));
  ASSERT_TRUE(eventually([&] { return manager.shutdown_state().profile_lock("p")->waiting() == 2; }));
  EXPECT_TRUE(is_pending(second));
  { auto released = std::move(change).value(); }
  auto second_change = outcome(second);
  ASSERT_TRUE(second_change.ok());
  EXPECT_TRUE(is_pending(editor));
  { auto released = std::move(second_change).value(); }
  EXPECT_TRUE(outcome(editor).ok());

  auto editor_a = editor_now(manager, "q");
  auto editor_b = editor_now(manager, "q");  // does not wait for editor_a
  EXPECT_TRUE(editor_a.ok());
  EXPECT_TRUE(editor_b.ok());
}

TEST(ShutdownStateTest, enter_refuses_at_once_in_the_reserved_and_confirmed_phases) {
  for (sd::Phase phase : {sd::Phase::reserved, sd::Phase::exiting}) {
    ConnectionManager manager;
    set_phase(manager.shutdown_state(), phase);
    EXPECT_FALSE(enter_now(manager.shutdown_state(), {"a"}, false));
    for (bool exclusive : {true, false}) {
      auto result = exclusive ? change_now(manager, "a") : editor_now(manager, "a");
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code(), CommandErrorCode::sql_transaction_invalid_state);
      EXPECT_EQ(result.error().message(), kPaused);
    }
    // Nothing was taken on the way.
    EXPECT_TRUE(manager.shutdown_state().profile_lock("a")->try_write());
  }
}

TEST(ShutdownStateTest, enter_refuses_after_waiting_when_the_reservation_ahead_confirmed_the_exit) {
  ConnectionManager manager;
  auto& state = manager.shutdown_state();
  auto work = enter_now(state, {"a"}, true);
  auto reservation = start(manager.reserve_application_shutdown(true));
  ASSERT_TRUE(eventually([&] { return state.application_waiters() == 1; }));
  auto late = start(state.enter(Ids{"a"}, false));
  ASSERT_TRUE(eventually([&] { return state.application_waiters() == 2; }));
  work.reset();
  auto reserved = outcome(reservation);
  ASSERT_TRUE(reserved.ok());
  EXPECT_TRUE(is_pending(late));  // queued behind the reservation
  reserved->confirm_exit();
  { auto released = std::move(reserved).value(); }
  EXPECT_FALSE(outcome(late));
  EXPECT_EQ(state.phase(), sd::Phase::exiting);
}

TEST(ShutdownStateTest, enter_behind_a_reservation_that_refuses_proceeds) {
  ConnectionManager manager;
  auto& state = manager.shutdown_state();
  auto work = enter_now(state, {}, false);
  auto reservation = start(manager.reserve_application_shutdown(false));
  ASSERT_TRUE(eventually([&] { return state.application_waiters() == 1; }));
  // Registered while the reservation waits: it is refused once it holds
  // the lock (a job already registered refuses it before it waits).
  cts::add_job(manager, "job-1");
  auto late = start(state.enter(Ids{"a"}, true));
  ASSERT_TRUE(eventually([&] { return state.application_waiters() == 2; }));
  EXPECT_TRUE(is_pending(late));
  work.reset();
  auto refused = outcome(reservation);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kQueriesRunning);
  EXPECT_TRUE(outcome(late));
  EXPECT_EQ(state.phase(), sd::Phase::open);
}

TEST(ShutdownStateTest, reservation_refusals_leave_the_phase_and_free_the_lock) {
  struct Case {
    const char* name;
    sd::Phase phase;
    bool allow_exiting;
    bool running_job;
    bool busy_editor;
    std::optional<std::string> refusal;  // none: the reservation succeeds
  };
  const std::string editor_text =
      "A SQLite editor is still running. Finish or cancel its query before closing the editor or changing the "
      "connection.";
  const std::vector<Case> cases = {
      {"running, close", sd::Phase::open, true, false, false, std::nullopt},
      {"running, install", sd::Phase::open, false, false, false, std::nullopt},
      {"reserved, close", sd::Phase::reserved, true, false, false, kPaused},
      {"reserved, install", sd::Phase::reserved, false, false, false, kPaused},
      {"confirmed, close", sd::Phase::exiting, true, false, false, std::nullopt},
      {"confirmed, install", sd::Phase::exiting, false, false, false, kPaused},
      {"a SQL job runs", sd::Phase::open, true, true, false, kQueriesRunning},
      {"an editor cannot be released", sd::Phase::open, true, false, true, editor_text},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ConnectionManager manager;
    auto& state = manager.shutdown_state();
    set_phase(state, test.phase);
    if (test.running_job) cts::add_job(manager, "job");
    cts::run(manager.register_editor_session({"p", "idle"}, cts::sqlite_editor("p")));
    std::optional<orvane::runtime::AsyncMutex::Guard> statement_running;
    if (test.busy_editor) {
      auto busy = cts::sqlite_editor("p");
      statement_running = busy.sqlite()->slot()->lock.try_lock();
      cts::run(manager.register_editor_session({"p", "busy"}, busy));
    }
    auto result = reserve_now(manager, test.allow_exiting);
    if (!test.refusal) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(state.phase(), sd::Phase::reserved);
      EXPECT_EQ(result->previous_phase(), static_cast<std::uint8_t>(test.phase));
      { auto released = std::move(result).value(); }
      EXPECT_EQ(state.phase(), test.phase);  // an unconfirmed release restores it
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), CommandErrorCode::sql_transaction_invalid_state);
    EXPECT_EQ(result.error().message(), *test.refusal);
    EXPECT_EQ(state.phase(), test.phase);
    if (test.phase == sd::Phase::open) {
      EXPECT_TRUE(enter_now(state, {}, false));  // the lock is free again
    }
  }
}

TEST(ShutdownStateTest, a_confirmed_reservation_leaves_the_exiting_for_good) {
  ConnectionManager manager;
  auto& state = manager.shutdown_state();
  {
    auto reservation = reserve_now(manager, true);
    ASSERT_TRUE(reservation.ok());
    reservation->confirm_exit();
    EXPECT_EQ(state.phase(), sd::Phase::exiting);
  }
  EXPECT_EQ(state.phase(), sd::Phase::exiting);
  // A second close after the confirmation gets through and confirms again.
  {
    auto again = reserve_now(manager, true);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(state.phase(), sd::Phase::reserved);
  }
  EXPECT_EQ(state.phase(), sd::Phase::exiting);
  EXPECT_FALSE(enter_now(state, {}, false));
}

// An enter given up while it waits for a profile lock (here Asio cancels it,
// racing it against a timer) must give back the holds it already had;
// otherwise every later reservation would wait for ever.
TEST(ShutdownStateTest, an_abandoned_enter_releases_the_holds_it_took) {
  ConnectionManager manager;
  auto& state = manager.shutdown_state();
  auto a_held = state.profile_lock("a")->try_write();
  ASSERT_TRUE(a_held);
  auto attempt = start(enter_or_give_up(state, Ids{"0", "a"}));
  ASSERT_TRUE(eventually([&] { return state.profile_lock("a")->waiting() == 1; }));
  EXPECT_FALSE(state.profile_lock("0")->try_write());  // taken before "a"
  auto reservation = start(manager.reserve_application_shutdown(false));
  EXPECT_FALSE(outcome(attempt));  // gave up
  EXPECT_TRUE(outcome(reservation).ok());
  EXPECT_TRUE(state.profile_lock("0")->try_write());
  EXPECT_EQ(state.profile_lock("a")->waiting(), 0u);
}

}  // namespace
