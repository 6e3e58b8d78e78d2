// The connection monitor: the idle message, the pass tick (first at once, a
// late tick at once and the next a full period later), the lost-session pass
// (reconnect, evict on an open transaction, a deleted profile or an
// unreachable store, leave a profile running SQL alone), the idle pass
// (limit reached on an injected clock, busy profiles kept and their idle time
// restarted, editors that may not be released, a user's disconnect while the
// monitor waits), the events the task sends, and a pass abandoned or stopped
// with the runtime while it waits for a profile's change lock. The profiles
// live in a real local store; PostgreSQL clients are fakes (the wire client
// is not part of this build).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "connection_test_support.hpp"
#include "contracts/connection_changes.hpp"
#include "core/connection_monitor/connection_monitor.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/timer.hpp"
#include "fake_postgres.hpp"
#include "profile_store_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace cm = orvane::connection_monitor;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace cts = orvane::connections::test_support;
namespace pts = orvane::profiles::test_support;
namespace rts = orvane::runtime::test_support;
namespace rt = orvane::runtime;
using cn::ConnectionManager;
using cts::FakePostgresClient;
using cts::run;
using ct::ConnectionChangeReason;
using ct::ProfileConnectionChange;
using orvane::Result;
using Clock = std::chrono::steady_clock;

// --- The idle message ------------------------------------------------------------------

TEST(IdleDisconnectMessageTest, names_the_limit_in_minutes_or_whole_hours) {
  const struct {
    std::int64_t minutes;
    const char* part;
  } cases[] = {
      {1, "1 minute"},     {2, "2 minutes"},   {30, "30 minutes"},   {59, "59 minutes"},
      {60, "1 hour"},      {61, "61 minutes"}, {90, "90 minutes"},   {120, "2 hours"},
      {150, "150 minutes"}, {180, "3 hours"},  {1440, "24 hours"},
      {4294967295LL, "4294967295 minutes"},  // the largest setting, not a multiple of 60
  };
  for (const auto& item : cases) {
    EXPECT_EQ(cm::idle_disconnect_message(std::chrono::seconds(item.minutes * 60)),
              std::string("Disconnected after ") + item.part + " without activity.")
        << item.minutes;
  }
  // Whole minutes count; seconds beyond them are dropped.
  EXPECT_EQ(cm::idle_disconnect_message(119s), "Disconnected after 1 minute without activity.");
}

// --- An injected clock ---------------------------------------------------------------

struct FakeClock {
  std::shared_ptr<std::atomic<Clock::rep>> ticks = std::make_shared<std::atomic<Clock::rep>>(1'000'000'000'000);

  Clock::time_point now() const { return Clock::time_point(Clock::duration(ticks->load())); }
  void advance(Clock::duration by) const { *ticks += by.count(); }
  cn::MonotonicClock function() const {
    auto shared = ticks;
    return [shared] { return Clock::time_point(Clock::duration(shared->load())); };
  }
};

// --- The tick ------------------------------------------------------------------------------

// The sleeps the ticker asked for; each one moves the fake clock on.
struct RecordedSleeps {
  FakeClock clock;
  std::shared_ptr<std::vector<Clock::duration>> sleeps = std::make_shared<std::vector<Clock::duration>>();

  cm::PassTicker::Sleep function() const {
    auto self = *this;
    return [self](Clock::duration wait) -> rt::Task<void> {
      self.sleeps->push_back(wait);
      self.clock.advance(wait);
      co_return;
    };
  }
};

TEST(PassTickerTest, first_tick_at_once_then_every_period_and_a_late_tick_at_once) {
  RecordedSleeps recorded;
  cm::PassTicker ticker(recorded.clock.function(), recorded.function());
  const auto start = recorded.clock.now();

  run(ticker.tick());  // at once
  EXPECT_TRUE(recorded.sleeps->empty());
  recorded.clock.advance(2s);  // a short pass
  run(ticker.tick());
  ASSERT_EQ(recorded.sleeps->size(), 1u);
  EXPECT_EQ(recorded.sleeps->back(), 13s);  // due 15 s after the first tick
  EXPECT_EQ(recorded.clock.now(), start + 15s);

  recorded.clock.advance(20s);  // a slow pass (a reconnection) overruns the period
  run(ticker.tick());
  EXPECT_EQ(recorded.sleeps->size(), 1u);  // the late tick fires at once
  EXPECT_EQ(*ticker.next_due(), start + 35s + 15s);
  recorded.clock.advance(1s);
  run(ticker.tick());  // and the one after comes a full period later
  ASSERT_EQ(recorded.sleeps->size(), 2u);
  EXPECT_EQ(recorded.sleeps->back(), 14s);

  recorded.clock.advance(100s);  // several periods missed: one tick, no burst
  run(ticker.tick());
  run(ticker.tick());
  ASSERT_EQ(recorded.sleeps->size(), 3u);
  EXPECT_EQ(recorded.sleeps->back(), 15s);
}

// --- Fixture: a real store, a manager with fake openers and an injected clock ------------

// The two switches, set for one test and put back afterwards.
class SwitchScope {
 public:
  SwitchScope(bool reconnect, std::uint32_t minutes)
      : reconnect_(orvane::connection_settings::AUTO_RECONNECT.load()),
        minutes_(orvane::connection_settings::IDLE_DISCONNECT_MINUTES.load()) {
    set(reconnect, minutes);
  }
  ~SwitchScope() { set(reconnect_, minutes_); }
  static void set(bool reconnect, std::uint32_t minutes) {
    orvane::connection_settings::AUTO_RECONNECT.store(reconnect);
    orvane::connection_settings::IDLE_DISCONNECT_MINUTES.store(minutes);
  }

 private:
  bool reconnect_;
  std::uint32_t minutes_;
};

// PostgreSQL openers that count attempts and can be told to fail.
struct Openers {
  std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> throw_once = std::make_shared<std::atomic<bool>>(false);

  cn::EngineOpeners table() const {
    cn::EngineOpeners openers = cn::default_engine_openers();
    Openers self = *this;
    openers.postgres = [self](ct::PostgresConnectionRequest, bool) -> rt::Task<Result<cn::PreparedPostgresConnection>> {
      ++*self.opens;
      if (self.throw_once->exchange(false)) throw std::runtime_error("a fault in the opener");
      if (self.refuse->load())
        co_return orvane::fail(orvane::CommandError(orvane::CommandErrorCode::connection_unavailable, "refused"));
      co_return cts::fake_prepared(std::make_shared<FakePostgresClient>());
    };
    return openers;
  }
};

class MonitorPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [state, opener] = orvane::profiles::ProfileStoreState::opening();
    auto opened = orvane::profiles::ProfileStore::open_verified(folder_.store(), pts::test_key(), false);
    ASSERT_TRUE(opened.ok());
    store_ = opened->get();
    std::move(opener).open(std::move(opened));
    stores_ = state;
    manager_ = std::make_shared<ConnectionManager>(openers_.table(), clock_.function());
  }

  // Saves a PostgreSQL profile in the default environment; answers its id.
  std::string save_profile(const std::string& name) {
    auto ids = pts::rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    auto request = orvane::json::read_text<ct::SavePostgresProfileRequest>(
        R"({"workspace":{"id":")" + ids[0].substr(0, ids[0].find('|')) + R"(","color":"emerald"},)"
        R"("environment":{"id":")" + ids[0].substr(ids[0].find('|') + 1) + R"("},"customName":")" + name +
        R"(","connection":{"host":"127.0.0.1","port":5432,"database":"db","username":"u","sslMode":"disable",)"
        R"("connectTimeoutSeconds":5},"locked":false})");
    EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error());
    const std::string id = "5a5a5a5a-0000-4000-8000-00000000000" + std::to_string(++saved_count_);
    auto saved = store_->save_profile(*request, id, "postgresql");
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message());
    return id;
  }

  // Registers a live PostgreSQL session for the profile over a fake client.
  std::shared_ptr<FakePostgresClient> connect(const std::string& profile_id) {
    auto client = std::make_shared<FakePostgresClient>();
    run(manager_->register_prepared(cts::fake_prepared(client), profile_id));
    return client;
  }

  std::vector<ProfileConnectionChange> pass() { return run(manager_->check_connections(stores_)); }

  std::string generation_of(const std::string& profile_id) {
    auto session = run(manager_->current_postgres_session(profile_id));
    return session.ok() ? (*session)->generation() : std::string();
  }

  // An editor of the profile with an open manual transaction.
  void open_editor_transaction(const std::string& profile_id, const std::string& editor_id) {
    cn::EditorSession editor = cts::sqlite_editor(profile_id);
    const std::string generation = editor.generation();
    run(manager_->register_editor_session({profile_id, editor_id}, std::move(editor)));
    run(manager_->record_transaction_state({editor_id, generation}, ct::SqlTransactionStatus::in_transaction));
  }

  pts::TempFolder folder_;
  orvane::profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<orvane::profiles::ProfileStoreState> stores_;
  Openers openers_;
  FakeClock clock_;
  std::shared_ptr<ConnectionManager> manager_;
  int saved_count_ = 0;
};

std::string lost_json(const std::string& profile_id) {
  return R"({"status":{"profileId":")" + profile_id +
         R"(","state":"offline","message":"Connection lost. Reconnect to continue."},"reason":"lost"})";
}

// --- Switches off -----------------------------------------------------------------------------

TEST_F(MonitorPassTest, with_both_switches_off_a_pass_does_nothing) {
  SwitchScope switches(false, 0);
  const std::string id = save_profile("A");
  auto client = connect(id);
  client->closed = true;
  const std::string other = save_profile("B");
  connect(other);
  clock_.advance(24h);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(run(manager_->lost_postgres_profiles()), std::vector<std::string>{id});  // left where it was
  EXPECT_TRUE(run(manager_->idle_profiles()).contains(other));
}

// --- The lost-session pass ------------------------------------------------------------------

TEST_F(MonitorPassTest, a_lost_session_is_replaced_and_reported_reconnected) {
  SwitchScope switches(true, 0);
  const std::string id = save_profile("A");
  auto client = connect(id);
  const std::string before = generation_of(id);
  client->closed = true;
  auto changes = pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(orvane::json::write(changes[0]),
            R"({"status":{"profileId":")" + id + R"(","state":"connected","message":null},"reason":"reconnected"})");
  EXPECT_EQ(openers_.opens->load(), 1);
  const std::string after = generation_of(id);
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, before);
  EXPECT_TRUE(pass().empty());  // nothing lost any more
}

TEST_F(MonitorPassTest, a_lost_session_that_cannot_be_replaced_is_reported_lost) {
  struct Case {
    const char* name;
    bool open_transaction;
    bool delete_profile;
    bool refuse_connect;
  };
  const Case cases[] = {
      {"open editor transaction: evicted, no attempt", true, false, false},
      {"profile deleted from the store: evicted, no attempt", false, true, false},
      {"reconnection refused: one attempt", false, false, true},
  };
  SwitchScope switches(true, 0);
  for (const Case& item : cases) {
    const std::string id = save_profile(std::string("P") + std::to_string(saved_count_));
    auto client = connect(id);
    if (item.open_transaction) open_editor_transaction(id, "editor-" + id);
    if (item.delete_profile) {
      ASSERT_TRUE(store_->delete_profile(id).ok());
    }
    openers_.refuse->store(item.refuse_connect);
    const int opens_before = openers_.opens->load();
    client->closed = true;
    auto changes = pass();
    ASSERT_EQ(changes.size(), 1u) << item.name;
    EXPECT_EQ(orvane::json::write(changes[0]), lost_json(id)) << item.name;
    EXPECT_EQ(openers_.opens->load() - opens_before, item.refuse_connect ? 1 : 0) << item.name;
    EXPECT_TRUE(run(manager_->lost_postgres_profiles()).empty()) << item.name;  // evicted
    EXPECT_FALSE(run(manager_->current_postgres_session(id)).ok()) << item.name;
  }
}

TEST_F(MonitorPassTest, an_unreachable_store_evicts_and_reports_lost) {
  SwitchScope switches(true, 0);
  auto [unopened, opener] = orvane::profiles::ProfileStoreState::opening();
  { auto dropped = std::move(opener); }  // the store never opened
  const std::string id = save_profile("A");
  connect(id)->closed = true;
  auto changes = run(manager_->check_connections(unopened));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(orvane::json::write(changes[0]), lost_json(id));
  EXPECT_EQ(openers_.opens->load(), 0);
  EXPECT_TRUE(run(manager_->lost_postgres_profiles()).empty());
}

// The delete command resets the profile's sessions and removes its row; the
// next pass finds nothing of it.
TEST_F(MonitorPassTest, a_profile_deleted_between_passes_produces_no_change) {
  SwitchScope switches(true, 1);
  const std::string id = save_profile("A");
  connect(id);
  EXPECT_TRUE(pass().empty());
  run(manager_->reset_profile_sessions(id));
  ASSERT_TRUE(store_->delete_profile(id).ok());
  clock_.advance(1h);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(openers_.opens->load(), 0);
}

TEST_F(MonitorPassTest, a_lost_session_of_a_profile_running_sql_waits_for_the_job) {
  SwitchScope switches(true, 0);
  const std::string id = save_profile("A");
  connect(id)->closed = true;
  cts::add_job(*manager_, "job-1", cts::sqlite_editor(id));
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(run(manager_->lost_postgres_profiles()), std::vector<std::string>{id});
  EXPECT_EQ(openers_.opens->load(), 0);
  run(manager_->remove_running_job("job-1"));
  auto changes = pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].reason, ConnectionChangeReason::reconnected);
}

TEST_F(MonitorPassTest, a_lost_session_with_auto_reconnect_off_is_neither_reported_nor_disconnected_as_idle) {
  SwitchScope switches(false, 1);
  const std::string id = save_profile("A");
  connect(id)->closed = true;
  clock_.advance(10min);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(run(manager_->lost_postgres_profiles()), std::vector<std::string>{id});
}

TEST_F(MonitorPassTest, once_shutdown_is_reserved_the_monitor_leaves_every_profile_alone) {
  SwitchScope switches(true, 1);
  const std::string lost = save_profile("A");
  connect(lost)->closed = true;
  const std::string idle = save_profile("B");
  connect(idle);
  clock_.advance(10min);
  auto reservation = run(manager_->reserve_application_shutdown(false));
  ASSERT_TRUE(reservation.ok());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(openers_.opens->load(), 0);
  EXPECT_EQ(run(manager_->lost_postgres_profiles()), std::vector<std::string>{lost});
  EXPECT_TRUE(run(manager_->idle_profiles()).contains(idle));
}

// --- The idle pass ------------------------------------------------------------------------------

TEST_F(MonitorPassTest, an_untouched_profile_is_disconnected_once_the_limit_has_passed) {
  SwitchScope switches(false, 1);
  const std::string id = save_profile("A");
  connect(id);  // registering notes activity
  clock_.advance(59s);
  EXPECT_TRUE(pass().empty());
  clock_.advance(1s);
  auto changes = pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(orvane::json::write(changes[0]),
            R"({"status":{"profileId":")" + id +
                R"(","state":"offline","message":"Disconnected after 1 minute without activity."},"reason":"idle"})");
  EXPECT_FALSE(run(manager_->idle_profiles()).contains(id));
  EXPECT_FALSE(manager_->activity().last(id));  // forgotten
}

TEST_F(MonitorPassTest, a_connected_profile_without_activity_gets_an_entry_and_is_kept_at_that_pass) {
  SwitchScope switches(false, 0);
  const std::string id = save_profile("A");
  connect(id);
  manager_->forget_activity(id);
  clock_.advance(1h);
  SwitchScope::set(false, 1);  // the limit turned on later
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(manager_->activity().last(id), clock_.now());
  clock_.advance(60s);
  EXPECT_EQ(pass().size(), 1u);
}

// Regression: the limit in nanoseconds would overflow 64 bits for the
// largest setting and wrap to a limit every profile has already reached.
TEST_F(MonitorPassTest, the_largest_idle_limit_disconnects_nothing) {
  SwitchScope switches(false, std::numeric_limits<std::uint32_t>::max());
  const std::string id = save_profile("A");
  connect(id);
  clock_.advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(run(manager_->idle_profiles()).contains(id));
}

TEST_F(MonitorPassTest, busy_profiles_stay_connected_and_need_the_full_limit_after_the_last_busy_pass) {
  SwitchScope switches(false, 1);
  const std::string running = save_profile("Running");
  connect(running);
  cts::add_job(*manager_, "job-1", cts::sqlite_editor(running));
  const std::string in_transaction = save_profile("Transaction");
  connect(in_transaction);
  open_editor_transaction(in_transaction, "editor-1");

  clock_.advance(5min);
  EXPECT_TRUE(pass().empty());
  const auto last_busy_pass = clock_.now();
  EXPECT_EQ(manager_->activity().last(running), last_busy_pass);
  EXPECT_EQ(manager_->activity().last(in_transaction), last_busy_pass);

  run(manager_->remove_running_job("job-1"));
  clock_.advance(59s);
  EXPECT_TRUE(pass().empty());
  clock_.advance(1s);
  auto changes = pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].status.profile_id, running);
  clock_.advance(1h);
  EXPECT_TRUE(pass().empty());  // the open transaction keeps its profile connected
  EXPECT_TRUE(run(manager_->idle_profiles()).contains(in_transaction));
}

TEST_F(MonitorPassTest, an_editor_that_may_not_be_released_restarts_the_idle_time) {
  SwitchScope switches(false, 1);
  const std::string id = save_profile("A");
  connect(id);
  // A SQLite editor inside a transaction the registry has no state for: the
  // busy sets miss it, the release check does not.
  auto connection = orvane::sqlite::Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE(connection->exec("BEGIN; CREATE TABLE t(x);").ok());
  cn::EditorSession editor(
      std::make_shared<cn::SqliteSqlSession>(id, cn::new_generation(), std::move(connection).value()));
  run(manager_->register_editor_session({id, "editor-1"}, std::move(editor)));

  clock_.advance(2min);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(manager_->activity().last(id), clock_.now());
  EXPECT_TRUE(run(manager_->idle_profiles()).contains(id));
}

TEST_F(MonitorPassTest, a_sqlite_profile_is_disconnected_as_idle_too) {
  SwitchScope switches(false, 30);
  auto saved = std::make_shared<orvane::profiles::SavedProfile>();
  saved->id = "sqlite-profile";
  saved->engine = "sqlite";
  saved->database_name = (folder_.path() / "file.db").string();
  {
    auto created = orvane::sqlite::Connection::open(folder_.path() / "file.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(created->exec("CREATE TABLE t(x);").ok());
  }
  ASSERT_TRUE(run(manager_->ensure_saved_profile(saved)).ok());
  ASSERT_TRUE(run(manager_->idle_profiles()).contains("sqlite-profile"));
  clock_.advance(30min);
  auto changes = pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(*changes[0].status.message, "Disconnected after 30 minutes without activity.");
  EXPECT_FALSE(run(manager_->idle_profiles()).contains("sqlite-profile"));
}

// The pass found the profile idle and waits for its change lock (a command
// holds it); what happens meanwhile decides.
TEST_F(MonitorPassTest, the_idle_decision_is_taken_again_under_the_change_lock) {
  SwitchScope switches(false, 1);
  enum class Meanwhile { nothing, user_disconnects, activity };
  for (Meanwhile meanwhile : {Meanwhile::nothing, Meanwhile::user_disconnects, Meanwhile::activity}) {
    const std::string id = save_profile(std::string("P") + std::to_string(saved_count_));
    connect(id);
    clock_.advance(2min);
    std::optional<Result<orvane::shutdown::LifecycleGuard>> command;
    command.emplace(run(manager_->lock_profile_change(id)));
    ASSERT_TRUE(command->ok());
    auto waiting = rts::start(manager_->disconnect_idle(60s));
    ASSERT_TRUE(rts::eventually([&] { return manager_->shutdown_state().profile_lock(id)->waiting() == 1; }));
    if (meanwhile == Meanwhile::user_disconnects) run(manager_->disconnect_saved_profile(id));
    if (meanwhile == Meanwhile::activity) manager_->note_activity(id);
    command.reset();  // the command is done
    auto changes = rts::outcome(waiting);
    EXPECT_EQ(changes.size(), meanwhile == Meanwhile::nothing ? 1u : 0u) << static_cast<int>(meanwhile);
    EXPECT_EQ(run(manager_->idle_profiles()).contains(id), meanwhile == Meanwhile::activity);
    run(manager_->disconnect_saved_profile(id));
  }
}

// --- The task and its events ---------------------------------------------------------------

class RecordingWindow final : public orvane::commands::WindowLink {
 public:
  std::string label() const override { return "main"; }
  void emit(std::string_view event, const orvane::commands::Json& payload) override {
    std::lock_guard lock(mutex);
    ++attempts;
    if (fail_first && attempts == 1) throw std::runtime_error("the window is gone");
    events.push_back(std::string(event) + " " + payload.dump());
  }
  void send_channel(std::uint32_t, const orvane::commands::Json&) override {}

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return events;
  }

  std::mutex mutex;
  int attempts = 0;
  bool fail_first = false;
  std::vector<std::string> events;
};

// A trigger the test fires by hand: each permit released runs one pass
// (permits are kept, not given back); `end` ends the task at its next wait.
struct ManualTrigger {
  struct Ticks {
    rt::Semaphore permits{0};
    std::mutex mutex;
    std::vector<rt::Semaphore::Permit> used;  // destroyed before the semaphore
  };
  std::shared_ptr<Ticks> ticks = std::make_shared<Ticks>();
  std::shared_ptr<std::atomic<bool>> end = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> waits = std::make_shared<std::atomic<int>>(0);

  void fire() const { ticks->permits.release(1); }
  static rt::Task<bool> next(ManualTrigger self) {
    ++*self.waits;
    auto permit = co_await self.ticks->permits.acquire();
    if (permit) {
      std::lock_guard lock(self.ticks->mutex);
      self.ticks->used.push_back(std::move(*permit));
    }
    co_return !self.end->load();
  }
  cm::PassTrigger function() const {
    ManualTrigger self = *this;
    return [self] { return next(self); };
  }
};

TEST_F(MonitorPassTest, the_task_emits_each_change_in_order_and_survives_a_failed_emission) {
  SwitchScope switches(true, 0);
  auto app = std::make_shared<orvane::app::AppHandle>();
  auto window = std::make_shared<RecordingWindow>();
  window->fail_first = true;
  app->set_main_window(window);
  ManualTrigger trigger;
  auto task = rts::start(cm::run_connection_monitor(app, trigger.function()));

  // Missing managed state: the pass is skipped.
  const std::string first = save_profile("A");
  connect(first)->closed = true;
  trigger.fire();
  ASSERT_TRUE(rts::eventually([&] { return trigger.waits->load() == 2; }));
  EXPECT_EQ(run(manager_->lost_postgres_profiles()).size(), 1u);

  app->manage(manager_);
  app->manage(stores_);
  const std::string second = save_profile("B");
  connect(second)->closed = true;
  ASSERT_TRUE(store_->delete_profile(second).ok());
  trigger.fire();
  ASSERT_TRUE(rts::eventually([&] { return trigger.waits->load() == 3; }));
  // Two changes; the first emission threw, the second still went out.
  auto events = window->taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(window->attempts, 2);
  EXPECT_TRUE(events[0].starts_with("profile-connection-changed {\"status\":{\"profileId\":\""));

  connect(first)->closed = true;
  trigger.fire();
  ASSERT_TRUE(rts::eventually([&] { return trigger.waits->load() == 4; }));
  events = window->taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], R"(profile-connection-changed {"status":{"profileId":")" + first +
                           R"(","state":"connected","message":null},"reason":"reconnected"})");

  trigger.end->store(true);
  trigger.fire();
  rts::outcome(task);
}

TEST_F(MonitorPassTest, a_pass_that_fails_unexpectedly_does_not_stop_the_task) {
  SwitchScope switches(true, 0);
  auto app = std::make_shared<orvane::app::AppHandle>();
  auto window = std::make_shared<RecordingWindow>();
  app->set_main_window(window);
  app->manage(manager_);
  app->manage(stores_);
  const std::string id = save_profile("A");
  connect(id)->closed = true;
  openers_.throw_once->store(true);
  ManualTrigger trigger;
  auto task = rts::start(cm::run_connection_monitor(app, trigger.function()));
  trigger.fire();
  ASSERT_TRUE(rts::eventually([&] { return trigger.waits->load() == 2; }));
  EXPECT_TRUE(window->taken().empty());
  // The fault came after the connect had evicted the lost session; it
  // released every lock, so the next pass reconnects the next loss.
  connect(id)->closed = true;
  trigger.fire();
  ASSERT_TRUE(rts::eventually([&] { return trigger.waits->load() == 3; }));
  ASSERT_EQ(window->taken().size(), 1u);
  EXPECT_NE(window->taken()[0].find(R"("reason":"reconnected")"), std::string::npos);
  trigger.end->store(true);
  trigger.fire();
  rts::outcome(task);
}

TEST(ConnectionMonitorTaskTest, ends_when_the_application_handle_is_gone_and_never_starts_without_an_owner) {
  ManualTrigger trigger;
  auto app = std::make_shared<orvane::app::AppHandle>();
  std::weak_ptr<orvane::app::AppHandle> weak = app;
  auto task = rts::start(cm::run_connection_monitor(weak, trigger.function()));
  ASSERT_TRUE(rts::eventually([&] { return trigger.waits->load() == 1; }));
  app.reset();
  trigger.fire();
  rts::outcome(task);  // ended by itself
  EXPECT_EQ(trigger.waits->load(), 1);

  orvane::app::AppHandle on_stack;
  cm::start_connection_monitor(on_stack);  // no owner: nothing is started that could outlive it
}

// --- Abandoned and stopped while waiting for a change lock -----------------------------------

rt::Task<bool> pass_or_give_up(std::shared_ptr<ConnectionManager> manager,
                               std::shared_ptr<orvane::profiles::ProfileStoreState> stores) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto passing = manager->check_connections(std::move(stores));
  auto first = co_await (std::move(passing) || rt::sleep_for(100ms));
  co_return first.index() == 0;
}

TEST_F(MonitorPassTest, a_pass_abandoned_while_it_waits_for_the_change_lock_holds_nothing_and_changes_nothing) {
  SwitchScope switches(true, 1);
  const std::string lost = save_profile("A");
  connect(lost)->closed = true;
  const std::string idle = save_profile("B");
  connect(idle);
  clock_.advance(5min);
  // SQL work holds both profiles' locks shared without a registered job.
  std::optional<Result<orvane::shutdown::LifecycleGuard>> work_lost, work_idle;
  work_lost.emplace(run(manager_->lock_editor_lifecycle(lost)));
  work_idle.emplace(run(manager_->lock_editor_lifecycle(idle)));
  ASSERT_TRUE(work_lost->ok() && work_idle->ok());
  auto attempt = rts::start(pass_or_give_up(manager_, stores_));
  EXPECT_FALSE(rts::outcome(attempt));
  work_lost.reset();
  work_idle.reset();

  EXPECT_EQ(openers_.opens->load(), 0);
  EXPECT_EQ(run(manager_->lost_postgres_profiles()), std::vector<std::string>{lost});
  EXPECT_TRUE(run(manager_->idle_profiles()).contains(idle));
  // Every hold was given back: the reservation (application lock
  // exclusive) and both change locks are free.
  EXPECT_TRUE(manager_->shutdown_state().profile_lock(lost)->try_write());
  EXPECT_TRUE(manager_->shutdown_state().profile_lock(idle)->try_write());
  { auto reservation = run(manager_->reserve_application_shutdown(false)); EXPECT_TRUE(reservation.ok()); }
  // And the next pass does the work.
  EXPECT_EQ(pass().size(), 2u);
}

TEST_F(MonitorPassTest, a_runtime_stopped_while_the_monitor_waits_for_a_change_lock_leaves_the_manager_usable) {
  SwitchScope switches(true, 0);
  const std::string id = save_profile("A");
  connect(id)->closed = true;
  auto app = std::make_shared<orvane::app::AppHandle>();
  auto window = std::make_shared<RecordingWindow>();
  app->set_main_window(window);
  app->manage(manager_);
  app->manage(stores_);
  std::optional<Result<orvane::shutdown::LifecycleGuard>> work;
  work.emplace(run(manager_->lock_editor_lifecycle(id)));
  ASSERT_TRUE(work->ok());
  {
    rt::Runtime local({2, 2});
    ManualTrigger trigger;
    trigger.fire();
    local.spawn(cm::run_connection_monitor(app, trigger.function()));
    ASSERT_TRUE(rts::eventually([&] { return manager_->shutdown_state().profile_lock(id)->waiting() == 1; }));
    local.shutdown();
    // The grant travels to a stopped runtime: the monitor's frame is
    // destroyed there, and its application hold with it.
    work.reset();
  }
  EXPECT_TRUE(window->taken().empty());
  EXPECT_EQ(openers_.opens->load(), 0);
  { auto reservation = run(manager_->reserve_application_shutdown(false)); EXPECT_TRUE(reservation.ok()); }
  EXPECT_TRUE(manager_->shutdown_state().profile_lock(id)->try_write());
  EXPECT_EQ(pass().size(), 1u);
}

}  // namespace
