// Connecting, resetting and evicting a profile's sessions: one connection
// for concurrent connects, fresh generations after a lost session, the
// engine branches with injected openers, the real SQLite opener on the
// sample database, resets that cancel jobs before closing editors, evictions
// that mark lost editors and transactions, runtime states of a tree, busy
// checks, released editors, and runtime shutdown with tasks queued on the
// registry's locks.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sqlite_opener.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/timer.hpp"
#include "fake_postgres.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace cts = orvane::connections::test_support;
namespace rts = orvane::runtime::test_support;
namespace rt = orvane::runtime;
namespace fs = std::filesystem;
using cn::ConnectionManager;
using cn::EditorSession;
using cts::FakePostgresClient;
using cts::run;
using orvane::CommandErrorCode;
using orvane::Result;

std::shared_ptr<const orvane::profiles::SavedProfile> profile(const std::string& id, const std::string& engine,
                                                              std::string database = "db", bool locked = false) {
  auto saved = std::make_shared<orvane::profiles::SavedProfile>();
  saved->id = id;
  saved->engine = engine;
  saved->host = "127.0.0.1";
  saved->port = 5432;
  saved->database_name = std::move(database);
  saved->connect_timeout_seconds = 5;
  saved->locked = locked;
  return saved;
}

// Openers that count their attempts and may be held at a gate.
struct CountingOpeners {
  std::shared_ptr<std::atomic<int>> postgres_opens = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::shared_ptr<FakePostgresClient>>> clients =
      std::make_shared<std::vector<std::shared_ptr<FakePostgresClient>>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<rt::Semaphore> gate;  // when set, each open waits for a permit
  std::shared_ptr<std::atomic<bool>> sqlserver_read_only = std::make_shared<std::atomic<bool>>(false);

  static rt::Task<Result<cn::PreparedPostgresConnection>> open(CountingOpeners self) {
    ++*self.postgres_opens;
    if (self.gate) {
      auto permit = co_await self.gate->acquire();
      (void)permit;
    }
    auto fake = std::make_shared<FakePostgresClient>();
    {
      std::lock_guard lock(*self.mutex);
      self.clients->push_back(fake);
    }
    co_return cts::fake_prepared(fake);
  }

  cn::EngineOpeners table() const {
    cn::EngineOpeners openers = cn::default_engine_openers();
    CountingOpeners self = *this;
    openers.postgres = [self](ct::PostgresConnectionRequest, bool) { return open(self); };
    openers.sqlserver = [](ct::PostgresConnectionRequest, bool read_only, bool required)
        -> rt::Task<Result<cn::PreparedSqlServerConnection>> {
      cn::PreparedSqlServerConnection prepared;
      prepared.read_only = read_only;
      (void)required;
      co_return prepared;
    };
    return openers;
  }
};

fs::path temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "orvane-manager-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// --- Connecting ---------------------------------------------------------------------

TEST(ConnectSavedProfileTest, concurrent_connects_of_one_profile_open_one_connection) {
  CountingOpeners openers;
  openers.gate = std::make_shared<rt::Semaphore>(0);
  ConnectionManager manager(openers.table());
  auto saved = profile("p", "postgresql");
  auto first = rts::start(manager.ensure_saved_profile(saved));
  auto second = rts::start(manager.ensure_saved_profile(saved));
  ASSERT_TRUE(rts::eventually([&] { return openers.postgres_opens->load() == 1; }));
  openers.gate->release(2);
  auto a = rts::outcome(first);
  auto b = rts::outcome(second);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->state, ct::ProfileConnectionState::connected);
  EXPECT_FALSE(b->message);
  EXPECT_EQ(openers.postgres_opens->load(), 1);
}

TEST(ConnectSavedProfileTest, a_dead_postgres_session_is_replaced_with_a_new_generation) {
  CountingOpeners openers;
  ConnectionManager manager(openers.table());
  auto saved = profile("p", "postgresql");
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  const std::string first = run(manager.current_postgres_session("p")).value()->generation();
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());  // reused
  EXPECT_EQ(openers.postgres_opens->load(), 1);
  openers.clients->front()->closed = true;
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  EXPECT_EQ(openers.postgres_opens->load(), 2);
  EXPECT_NE(run(manager.current_postgres_session("p")).value()->generation(), first);
}

TEST(ConnectSavedProfileTest, engine_branches_and_their_refusals) {
  CountingOpeners openers;
  ConnectionManager manager(openers.table());
  auto duckdb = run(manager.ensure_saved_profile(profile("d", "duckdb")));
  ASSERT_FALSE(duckdb.ok());
  EXPECT_EQ(duckdb.error().code(), CommandErrorCode::connection_invalid_input);
  EXPECT_EQ(duckdb.error().message(), "This version of Orvane can't open DuckDB, Parquet, CSV or JSON files yet.");
  // Anything unknown, capitals included, is PostgreSQL.
  ASSERT_TRUE(run(manager.ensure_saved_profile(profile("u", "PostgreSQL"))).ok());
  EXPECT_EQ(openers.postgres_opens->load(), 1);
  // A locked SQL Server profile is opened ordinarily, then marked read-only.
  ASSERT_TRUE(run(manager.ensure_saved_profile(profile("s", "sqlserver", "db", true))).ok());
  auto sqlserver = run(manager.sqlserver_session("s"));
  ASSERT_TRUE(sqlserver);
  EXPECT_TRUE(sqlserver->read_only);
  // The default PostgreSQL and MariaDB openers are the real ones: a profile
  // without a user name is refused before any traffic, in the engine's
  // wording.
  ConnectionManager real_openers;
  auto postgres = run(real_openers.ensure_saved_profile(profile("p", "postgresql")));
  ASSERT_FALSE(postgres.ok());
  EXPECT_EQ(postgres.error().code(), CommandErrorCode::connection_invalid_input);
  EXPECT_EQ(postgres.error().message(), "The PostgreSQL connection settings are invalid.");
  auto mysql = run(real_openers.ensure_saved_profile(profile("m", "mariadb")));
  ASSERT_FALSE(mysql.ok());
  EXPECT_EQ(mysql.error().code(), CommandErrorCode::connection_invalid_input);
  EXPECT_EQ(mysql.error().message(), "The MariaDB connection settings are invalid.");
  EXPECT_FALSE(run(real_openers.mysql_session("m")));
  // Nothing of a failed attempt stays registered.
  EXPECT_FALSE(run(real_openers.current_postgres_session("p")).ok());
}

TEST(ConnectSavedProfileTest, the_sample_sqlite_profile_is_created_and_opened_for_real) {
  const fs::path folder = temp_folder();
  const fs::path sample = folder / "samples" / "orvane-sample.db";
  ConnectionManager manager;
  manager.offer_sample_database_path(sample);
  auto saved = profile("sample", "sqlite", "  " + (folder / "samples" / "." / "orvane-sample.db").string(), true);
  // Stored with blanks around it: not the sample by its text, so the file is
  // not created and the opener reports it missing.
  auto missing = run(manager.ensure_saved_profile(saved));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::connection_database_not_found);

  auto exact = profile("sample", "sqlite", (folder / "samples" / "." / "orvane-sample.db").string(), true);
  // Generating the sample takes a few seconds alone, far more on a loaded
  // machine: its connects get a limit of their own.
  constexpr std::chrono::minutes kSampleLimit{3};
  auto connected = run(manager.ensure_saved_profile(exact), kSampleLimit);
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  EXPECT_TRUE(fs::is_regular_file(sample));
  auto session = run(manager.sqlite_session("sample"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->path, fs::canonical(sample));
  EXPECT_TRUE(session->read_only);
  EXPECT_EQ(session->generation.size(), 36u);

  // Disconnected and deleted, it is made again on the next connect.
  run(manager.disconnect_saved_profile("sample"));
  fs::remove(sample);
  ASSERT_TRUE(run(manager.ensure_saved_profile(exact), kSampleLimit).ok());
  EXPECT_TRUE(fs::is_regular_file(sample));
  fs::remove_all(folder);
}

TEST(ConnectSavedProfileTest, the_sqlite_opener_refuses_what_it_cannot_check) {
  const fs::path folder = temp_folder();
  {
    std::ofstream garbage(folder / "garbage.db");
    garbage << std::string(8192, 'x');
  }
  fs::create_symlink(folder / "garbage.db", folder / "link.db");
  struct Case {
    std::string path;
    CommandErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"   ", CommandErrorCode::connection_invalid_input, "Choose a valid SQLite database file."},
      {(folder / "missing.db").string(), CommandErrorCode::connection_database_not_found,
       "The selected SQLite database file does not exist or is not a file."},
      {folder.string(), CommandErrorCode::connection_database_not_found,
       "The selected SQLite database file does not exist or is not a file."},
      {(folder / "link.db").string(), CommandErrorCode::connection_unavailable,
       "Orvane could not open the SQLite database file."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    auto opened = run(cn::open_sqlite_connection(orvane::Secret::from_text(test.path), false));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code(), test.code);
    EXPECT_EQ(opened.error().message(), test.message);
  }
  // A real database behind a symbolic link and a relative part: the
  // canonical path, nothing written.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "real.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  fs::create_symlink(folder / "real.db", folder / "real-link.db");
  const auto before = fs::last_write_time(folder / "real.db");
  auto opened = run(cn::open_sqlite_connection(
      orvane::Secret::from_text(" " + (folder / "x" / ".." / "real-link.db").string() + "\n"), true));
  fs::create_directory(folder / "x");
  opened = run(cn::open_sqlite_connection(
      orvane::Secret::from_text(" " + (folder / "x" / ".." / "real-link.db").string() + "\n"), true));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->path, fs::canonical(folder / "real.db"));
  EXPECT_EQ(opened->summary.engine, "sqlite");
  EXPECT_EQ(opened->summary.display_label, "real.db \xC2\xB7 " + fs::canonical(folder).string());
  EXPECT_EQ(opened->summary.database, "real.db");
  EXPECT_EQ(opened->summary.host, fs::canonical(folder).string());
  EXPECT_EQ(opened->summary.port, 0);
  EXPECT_EQ(opened->summary.state, "connected");
  EXPECT_FALSE(opened->summary.verification);
  EXPECT_FALSE(opened->summary.server_version.empty());
  EXPECT_EQ(fs::last_write_time(folder / "real.db"), before);
  fs::remove_all(folder);
}

// --- Reset and disconnect --------------------------------------------------------------

TEST(ProfileResetTest, a_reset_cancels_running_jobs_before_it_closes_their_editors) {
  ConnectionManager manager;
  auto editor = cts::sqlite_editor("p");
  auto other = cts::sqlite_editor("q");
  run(manager.register_editor_session({"p", "e"}, editor));
  run(manager.register_editor_session({"q", "e2"}, other));
  run(manager.add_prepared_sql("plan-p", {.editor_id = "e", .profile_id = "p"}));
  run(manager.add_prepared_sql("plan-q", {.editor_id = "e2", .profile_id = "q"}));
  auto job = cts::add_job(manager, "job", editor);
  auto slot = editor.sqlite()->slot();
  // The statement holds the connection until it sees its cancellation.
  auto statement = std::make_shared<std::optional<rt::AsyncMutex::Guard>>(slot->lock.try_lock());
  auto registration = job->cancellation.on_cancel([statement] { statement->reset(); });

  EXPECT_EQ(run(manager.profile_reset_count("p")), 0u);
  auto status = run(manager.disconnect_saved_profile("p"));
  EXPECT_EQ(status.state, ct::ProfileConnectionState::offline);
  EXPECT_EQ(status.message, std::optional<std::string>("Disconnected"));
  EXPECT_EQ(job->state_now(), cn::SqlJobState::cancelling);
  EXPECT_TRUE(job->acknowledgements->is_closed());
  EXPECT_FALSE(slot->connection);  // closed only after the statement let go
  EXPECT_EQ(run(manager.profile_reset_count("p")), 1u);
  EXPECT_EQ(run(manager.prepared_sql_count()), 1u);  // q's plan stays
  EXPECT_TRUE(other.sqlite()->slot()->connection);
  auto gone = run(manager.existing_editor_session({"p", "e"}));
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);

  // A second reset: the job does not move again, its window stays as it is.
  run(manager.reset_profile_sessions("p"));
  EXPECT_EQ(run(manager.profile_reset_count("p")), 2u);
  EXPECT_EQ(run(manager.profile_reset_count("never")), 0u);
}

// --- Eviction -----------------------------------------------------------------------------

TEST(EvictionTest, only_dead_sessions_are_evicted_and_lost_editors_are_marked) {
  ConnectionManager manager;
  auto catalog = std::make_shared<FakePostgresClient>();
  run(manager.register_prepared(cts::fake_prepared(catalog), "p"));
  auto dead_client = std::make_shared<FakePostgresClient>();
  auto alive_client = std::make_shared<FakePostgresClient>();
  EditorSession dead(cts::fake_prepared(dead_client).into_live_session("p"));
  EditorSession alive(cts::fake_prepared(alive_client).into_live_session("p"));
  run(manager.register_editor_session({"p", "dead"}, dead));
  run(manager.register_editor_session({"p", "alive"}, alive));
  run(manager.add_prepared_sql("plan-dead", {.editor_id = "dead", .profile_id = "p"}));
  run(manager.add_prepared_sql("plan-alive", {.editor_id = "alive", .profile_id = "p"}));
  auto dead_job = cts::add_job(manager, "dead-job", dead);
  auto alive_job = cts::add_job(manager, "alive-job", alive);
  run(manager.record_transaction_state({"dead", dead.generation()}, ct::SqlTransactionStatus::in_transaction));

  EXPECT_FALSE(run(manager.evict_lost_postgres_sessions("p")));  // healthy: nothing changes
  EXPECT_EQ(run(manager.prepared_sql_count()), 2u);

  dead_client->closed = true;
  EXPECT_FALSE(run(manager.evict_lost_postgres_sessions("p")));  // only an editor went
  EXPECT_EQ(dead_job->state_now(), cn::SqlJobState::cancelling);
  EXPECT_EQ(alive_job->state_now(), cn::SqlJobState::pending);
  EXPECT_EQ(run(manager.prepared_sql_count()), 1u);
  EXPECT_TRUE(run(manager.current_postgres_session("p")).ok());
  // Lost in a transaction: the profile stays busy until the editor asks.
  EXPECT_EQ(run(manager.busy_profiles()).in_transaction, std::set<std::string>{"p"});
  EXPECT_TRUE(run(manager.open_editor_transactions()).contains({"dead", dead.generation()}));

  catalog->closed = true;
  EXPECT_TRUE(run(manager.evict_lost_postgres_sessions("p")));
  EXPECT_FALSE(run(manager.current_postgres_session("p")).ok());

  // A reset clears the notice and the lost transaction it named.
  run(manager.reset_profile_sessions("p"));
  run(manager.record_transaction_state({"dead", dead.generation()}, ct::SqlTransactionStatus::idle));
  EXPECT_TRUE(run(manager.busy_profiles()).in_transaction.empty());
}

// --- Runtime states and busy checks --------------------------------------------------------

TEST(RuntimeStatesTest, the_tree_shows_live_sessions_and_drops_a_lost_one) {
  ConnectionManager manager;
  auto lost = std::make_shared<FakePostgresClient>();
  run(manager.register_prepared(cts::fake_prepared(lost), "lost"));
  run(manager.register_prepared(cts::fake_prepared(std::make_shared<FakePostgresClient>()), "alive"));
  cn::PreparedSqliteConnection sqlite;
  sqlite.path = "/tmp/a.db";
  run(manager.register_sqlite_prepared(std::move(sqlite), "file"));
  lost->closed = true;
  auto list = [] {
    ct::ConnectionTree tree;
    tree.workspaces.emplace_back();
    tree.workspaces[0].environments.emplace_back();
    for (const char* id : {"lost", "alive", "file", "none"}) {
      ct::ConnectionProfileSummary summary;
      summary.id = id;
      tree.workspaces[0].environments[0].connections.push_back(std::move(summary));
    }
    return tree;
  };
  auto tree = list();
  run(manager.apply_runtime_states(tree));
  const auto& rows = tree.workspaces[0].environments[0].connections;
  EXPECT_EQ(rows[0].state, ct::ProfileConnectionState::offline);
  EXPECT_EQ(rows[0].status_message, std::optional<std::string>("Connection lost. Reconnect to continue."));
  EXPECT_EQ(rows[1].state, ct::ProfileConnectionState::connected);
  EXPECT_EQ(rows[2].state, ct::ProfileConnectionState::connected);
  EXPECT_EQ(rows[3].state, ct::ProfileConnectionState::offline);
  EXPECT_FALSE(rows[3].status_message);
  auto again = list();
  run(manager.apply_runtime_states(again));
  EXPECT_FALSE(again.workspaces[0].environments[0].connections[0].status_message);
}

TEST(RuntimeStatesTest, busy_checks_follow_jobs_transactions_and_generations) {
  ConnectionManager manager;
  auto busy = run(manager.busy_profiles());
  EXPECT_TRUE(busy.running.empty() && busy.in_transaction.empty());
  EXPECT_TRUE(run(manager.open_editor_transactions()).empty());
  EXPECT_TRUE(run(manager.check_sqlite_profile_change("p")).ok());

  auto editor = cts::sqlite_editor("p");
  run(manager.register_editor_session({"p", "e"}, editor));
  // A state recorded for an older connection of the editor does not count.
  run(manager.record_transaction_state({"e", "old-generation"}, ct::SqlTransactionStatus::in_transaction));
  EXPECT_TRUE(run(manager.busy_profiles()).in_transaction.empty());

  auto job = std::make_shared<cn::ActiveSqlJob>(
      editor, std::make_shared<cn::EditorRunCapture>(cn::EditorRunCapture{"e", editor.generation()}));
  run(manager.add_running_job("j", job));
  EXPECT_EQ(run(manager.busy_profiles()).running, std::set<std::string>{"p"});
  EXPECT_TRUE(run(manager.open_editor_transactions()).contains({"e", editor.generation()}));
  auto refused = run(manager.check_sqlite_profile_change("p"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "A SQLite editor is still running. Finish or cancel its query before closing the editor or changing the "
            "connection.");
  // A disconnect is refused at once instead of queueing behind the query.
  auto disconnect = run(manager.lock_idle_profile_change("p"));
  ASSERT_FALSE(disconnect.ok());
  EXPECT_EQ(disconnect.error().code(), CommandErrorCode::sql_transaction_invalid_state);
  run(manager.remove_running_job("j"));
  auto allowed = run(manager.lock_idle_profile_change("p"));
  EXPECT_TRUE(allowed.ok());
}

// A job that registers while the disconnect waits for the change lock is
// caught by the second check under the lock.
TEST(RuntimeStatesTest, the_idle_change_lock_checks_again_once_it_holds_the_lock) {
  ConnectionManager manager;
  auto editor = cts::sqlite_editor("p");
  run(manager.register_editor_session({"p", "e"}, editor));
  auto work = run(manager.lock_editor_lifecycle("p"));
  ASSERT_TRUE(work.ok());
  auto disconnect = rts::start(manager.lock_idle_profile_change("p"));
  ASSERT_TRUE(rts::eventually([&] { return manager.shutdown_state().profile_lock("p")->waiting() == 1; }));
  cts::add_job(manager, "late", editor);
  { auto released = std::move(work).value(); }
  auto refused = rts::outcome(disconnect);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::sql_transaction_invalid_state);
  EXPECT_TRUE(manager.shutdown_state().profile_lock("p")->try_write());  // nothing kept
}

// --- Editor sessions in the registry -------------------------------------------------------

TEST(EditorRegistryTest, released_editors_stay_refused_across_resets) {
  const fs::path folder = temp_folder();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "e.db").c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
  }
  ConnectionManager manager;
  auto saved = profile("p", "sqlite", (folder / "e.db").string());
  auto first = run(manager.ensure_editor_session("e", "p", saved));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto again = run(manager.ensure_editor_session("e", "p", saved));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->same_as(*first));

  // An open transaction refuses the release; nothing is released then.
  auto slot = first->sqlite()->slot();
  ASSERT_TRUE(slot->connection->exec("BEGIN; CREATE TABLE t(x);").ok());
  auto refused = run(manager.release_sqlite_editors({"e"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(run(manager.existing_editor_session({"p", "e"})).ok());
  ASSERT_TRUE(slot->connection->exec("ROLLBACK;").ok());

  ASSERT_TRUE(run(manager.release_sqlite_editors({"e", "never-opened"})).ok());
  EXPECT_FALSE(slot->connection);
  for (const char* editor_id : {"e", "never-opened"}) {
    auto refused_again = run(manager.ensure_editor_session(editor_id, "p", saved));
    ASSERT_FALSE(refused_again.ok());
    EXPECT_EQ(refused_again.error().code(), CommandErrorCode::sql_transaction_disconnected);
  }
  run(manager.reset_profile_sessions("p"));
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  auto after = run(manager.existing_editor_session({"p", "e"}));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message(), "The database session is disconnected; transaction state cannot be confirmed.");
  fs::remove_all(folder);
}

TEST(EditorRegistryTest, a_postgres_editor_open_fails_whole_when_the_companion_fails) {
  auto opened = std::make_shared<std::vector<std::shared_ptr<FakePostgresClient>>>();
  auto mutex = std::make_shared<std::mutex>();
  cn::EngineOpeners openers = cn::default_engine_openers();
  openers.postgres = [opened, mutex](ct::PostgresConnectionRequest, bool read_only)
      -> rt::Task<Result<cn::PreparedPostgresConnection>> {
    return [](bool read_only, decltype(opened) opened, decltype(mutex) mutex)
               -> rt::Task<Result<cn::PreparedPostgresConnection>> {
      if (read_only) co_return orvane::fail(cn::engine_unavailable("postgresql"));
      auto fake = std::make_shared<FakePostgresClient>();
      fake->handler = [](auto&, auto&) { return cts::one_cell("app"); };
      {
        std::lock_guard lock(*mutex);
        opened->push_back(fake);
      }
      co_return cts::fake_prepared(fake);
    }(read_only, opened, mutex);
  };
  ConnectionManager manager(openers);
  auto failed = run(manager.open_editor_session("p", profile("p", "postgresql")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), cn::engine_unavailable("postgresql"));
  std::lock_guard lock(*mutex);
  for (const auto& fake : *opened) EXPECT_TRUE(fake->closed);  // the half that opened is closed

  auto unsupported = run(manager.open_editor_session("d", profile("d", "duckdb")));
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().code(), CommandErrorCode::sql_unsupported_engine);
}

TEST(EditorRegistryTest, a_new_postgres_editor_sends_only_its_search_path) {
  auto editor_client = std::make_shared<FakePostgresClient>();
  editor_client->handler = [](auto&, auto&) { return cts::one_cell("app"); };
  auto companion_client = std::make_shared<FakePostgresClient>();
  cn::EngineOpeners openers = cn::default_engine_openers();
  openers.postgres = [editor_client, companion_client](ct::PostgresConnectionRequest, bool read_only) {
    return [](std::shared_ptr<FakePostgresClient> fake) -> rt::Task<Result<cn::PreparedPostgresConnection>> {
      co_return cts::fake_prepared(fake);
    }(read_only ? companion_client : editor_client);
  };
  ConnectionManager manager(openers);
  auto opened = run(manager.open_editor_session("p", profile("p", "postgresql")));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(editor_client->batches_now(), std::vector<std::string>{"SET search_path TO \"$user\", public, \"app\""});
  ASSERT_TRUE(opened->postgres()->side_connection());
  EXPECT_EQ(opened->postgres()->side_connection()->client, companion_client);
  run(opened->release());
  EXPECT_TRUE(editor_client->closed);
  EXPECT_TRUE(opened->is_connection_lost());
}

// --- Shutdown with tasks queued on the registry --------------------------------------------

// A runtime stopped while a connect holds a profile's connect lock and
// another waits for it must give every hold back: the manager stays usable.
TEST(ConnectionTeardownTest, a_runtime_shutdown_with_queued_connects_leaves_every_lock_free) {
  CountingOpeners openers;
  openers.gate = std::make_shared<rt::Semaphore>(0);
  ConnectionManager manager(openers.table());
  auto saved = profile("p", "postgresql");
  {
    rt::Runtime local({2, 2});
    auto holder = rts::start(manager.ensure_saved_profile(saved), local);
    auto waiter = rts::start(manager.ensure_saved_profile(saved), local);
    ASSERT_TRUE(rts::eventually([&] { return openers.postgres_opens->load() == 1; }));
    local.shutdown();
    // The opener resumes onto the stopped runtime: its resumption is
    // destroyed with the runtime, and the frame's holds go with it.
    openers.gate->release(10);
  }
  auto change = run(manager.lock_profile_change("p"));
  EXPECT_TRUE(change.ok());
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  EXPECT_TRUE(run(manager.current_postgres_session("p")).ok());
}

}  // namespace

namespace {

// Races a connect against a 100 ms timer; whether the connect won.
rt::Task<bool> connect_or_give_up(ConnectionManager& manager,
                                  std::shared_ptr<const orvane::profiles::SavedProfile> saved) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto connecting = manager.ensure_saved_profile(std::move(saved));
  auto first = co_await (std::move(connecting) || rt::sleep_for(100ms));
  co_return first.index() == 0;
}

// A caller that stops waiting mid-attempt leaves the connect lock free and
// nothing registered; so does one given up while queued for the lock.
TEST(ConnectSavedProfileTest, an_abandoned_connect_frees_the_lock_and_registers_nothing) {
  CountingOpeners openers;
  openers.gate = std::make_shared<rt::Semaphore>(0);
  ConnectionManager manager(openers.table());
  auto saved = profile("p", "postgresql");
  auto opening = rts::start(connect_or_give_up(manager, saved));
  auto queued = rts::start(connect_or_give_up(manager, saved));
  EXPECT_FALSE(rts::outcome(opening));
  EXPECT_FALSE(rts::outcome(queued));
  // The queued caller may have reached the opener in its own window too.
  const int abandoned = openers.postgres_opens->load();
  EXPECT_GE(abandoned, 1);
  EXPECT_FALSE(run(manager.current_postgres_session("p")).ok());
  openers.gate->release(1);
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  EXPECT_EQ(openers.postgres_opens->load(), abandoned + 1);
  EXPECT_TRUE(run(manager.current_postgres_session("p")).ok());
}

}  // namespace
