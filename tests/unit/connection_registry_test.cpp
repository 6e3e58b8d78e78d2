// The connection manager's registry: the activity record, live-session
// lookups and generation checks, registrations replacing sessions still in
// use, the PostgreSQL session operations (settings sent once, cancel and
// transaction reads through the companion), editor release checks per
// engine, resets, evictions, runtime states and busy checks, with fake
// PostgreSQL clients (the wire client is built elsewhere) and real SQLite
// databases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/editor_open.hpp"
#include "fake_postgres.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace cts = orvane::connections::test_support;
namespace rts = orvane::runtime::test_support;
using cn::ConnectionManager;
using cn::EditorSession;
using cts::FakePostgresClient;
using cts::run;
using orvane::CommandErrorCode;

constexpr const char* kTransactionOpen =
    "A SQL editor has an open or unconfirmed transaction. Commit or roll back in that editor before closing it or "
    "changing the connection.";
constexpr const char* kSqliteRunning =
    "A SQLite editor is still running. Finish or cancel its query before closing the editor or changing the "
    "connection.";

std::shared_ptr<FakePostgresClient> client() { return std::make_shared<FakePostgresClient>(); }

// A live session over `main`, with a companion over `companion` when given.
std::shared_ptr<cn::LiveSession> live(const std::string& profile_id, const std::shared_ptr<FakePostgresClient>& main,
                                      const std::shared_ptr<FakePostgresClient>& companion = nullptr) {
  auto session = cts::fake_prepared(main).into_live_session(profile_id);
  if (companion) session->set_side_connection(cts::fake_prepared(companion, 1));
  return session;
}

std::string generation_of(ConnectionManager& manager, const std::string& profile_id) {
  auto session = run(manager.current_postgres_session(profile_id));
  return session ? (*session)->generation() : std::string();
}

// A locked-editor connection that answers a fixed transaction status.
class FakeEditorConnection : public cn::EditorConnection {
 public:
  explicit FakeEditorConnection(ct::SqlTransactionStatus status, std::shared_ptr<std::atomic<bool>> closed)
      : status_(status), closed_(std::move(closed)) {}
  orvane::runtime::Task<orvane::Result<ct::SqlTransactionStatus>> transaction_status() override { co_return status_; }
  void close() override { *closed_ = true; }

 private:
  ct::SqlTransactionStatus status_;
  std::shared_ptr<std::atomic<bool>> closed_;
};

// --- Activity ------------------------------------------------------------------

TEST(ConnectionActivityTest, idle_time_is_measured_from_the_latest_note_on_the_injected_clock) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{});
  cn::ActivityRecord activity([now] { return *now; });
  EXPECT_FALSE(activity.idle_for_at_least("p", 0s));  // no entry, whatever the duration
  activity.note("p");
  EXPECT_TRUE(activity.idle_for_at_least("p", 0s));
  *now += 59s;
  EXPECT_FALSE(activity.idle_for_at_least("p", 60s));
  *now += 1s;
  EXPECT_TRUE(activity.idle_for_at_least("p", 60s));
  activity.note("p");  // last writer wins
  EXPECT_FALSE(activity.idle_for_at_least("p", 1ns));
  activity.forget("p");
  activity.forget("never-seen");
  EXPECT_FALSE(activity.idle_for_at_least("p", 0s));
}

// --- Lookups and registrations -----------------------------------------------------

TEST(ConnectionRegistryTest, closed_engine_sessions_are_dropped_by_their_lookup) {
  ConnectionManager manager;
  run(manager.register_mysql_prepared(cn::PreparedMysqlConnection{}, "m"));
  run(manager.register_sqlserver_prepared(cn::PreparedSqlServerConnection{}, "s"));
  auto mysql = run(manager.mysql_session("m"));
  ASSERT_TRUE(mysql);
  auto sqlserver = run(manager.sqlserver_session("s"));
  ASSERT_TRUE(sqlserver);
  mysql->closed = true;
  sqlserver->closed = true;
  // The generation check does not look at the closed flag.
  EXPECT_TRUE(run(manager.ensure_sqlserver_generation("s", sqlserver->generation)).ok());
  EXPECT_FALSE(run(manager.mysql_session("m")));
  EXPECT_FALSE(run(manager.mysql_session("m")));
  EXPECT_FALSE(run(manager.sqlserver_session("s")));
  EXPECT_FALSE(run(manager.ensure_sqlserver_generation("s", sqlserver->generation)).ok());
  EXPECT_FALSE(run(manager.duckdb_session("m")));
  auto duckdb = run(manager.ensure_duckdb_generation("m", ""));
  ASSERT_FALSE(duckdb.ok());
  EXPECT_EQ(duckdb.error().code(), CommandErrorCode::connection_session_not_found);
}

TEST(ConnectionRegistryTest, a_lost_companion_removes_the_postgres_session) {
  ConnectionManager manager;
  auto main = client();
  auto companion = client();
  auto prepared = cts::fake_prepared(main);
  run(manager.register_prepared(std::move(prepared), "p"));
  ASSERT_TRUE(run(manager.current_postgres_session("p")).ok());
  // Registered sessions carry no companion: only the main client decides.
  main->closed = true;
  auto lost = run(manager.current_postgres_session("p"));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().code(), CommandErrorCode::connection_unavailable);
  EXPECT_EQ(lost.error().message(), "The database connection was lost. Reconnect to continue.");
  auto gone = run(manager.current_postgres_session("p"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "This database session is no longer available.");

  // The same for an editor-style session whose companion died.
  auto alive = client();
  auto session = live("q", alive, companion);
  EXPECT_FALSE(session->is_closed());
  companion->closed = true;
  EXPECT_TRUE(session->is_closed());
}

TEST(ConnectionRegistryTest, a_replaced_session_fails_its_generation_but_stays_usable_by_holders) {
  ConnectionManager manager;
  auto first_client = client();
  run(manager.register_prepared(cts::fake_prepared(first_client), "p"));
  auto first = run(manager.current_postgres_session("p")).value();
  const std::string first_generation = first->generation();
  EXPECT_TRUE(run(manager.ensure_postgres_generation("p", first_generation)).ok());
  EXPECT_EQ(first_generation.size(), 36u);

  run(manager.register_prepared(cts::fake_prepared(client()), "p"));
  EXPECT_FALSE(run(manager.ensure_postgres_generation("p", first_generation)).ok());
  EXPECT_FALSE(run(manager.ensure_postgres_generation("p", "")).ok());
  EXPECT_NE(generation_of(manager, "p"), first_generation);
  // The registry let go of the first session; the holder did not.
  EXPECT_FALSE(first->is_closed());
  EXPECT_FALSE(first_client->closed);
  first.reset();
  EXPECT_TRUE(first_client->closed);  // the last holder closes it
}

TEST(ConnectionRegistryTest, engine_session_notes_activity_and_prefers_sqlite) {
  ConnectionManager manager;
  EXPECT_FALSE(run(manager.engine_session("nothing")));
  EXPECT_TRUE(manager.activity().last("nothing"));
  run(manager.register_mysql_prepared(cn::PreparedMysqlConnection{}, "both"));
  cn::PreparedSqliteConnection sqlite;
  sqlite.path = "/tmp/x.db";
  run(manager.register_sqlite_prepared(std::move(sqlite), "both"));
  auto answer = run(manager.engine_session("both"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->index(), 1u);  // Sqlite
}

TEST(ConnectionRegistryTest, sample_database_paths_compare_component_by_component) {
  ConnectionManager manager;
  EXPECT_FALSE(manager.is_sample_database("/data/samples/orvane-sample.db"));
  manager.offer_sample_database_path("/data/samples/orvane-sample.db");
  manager.offer_sample_database_path("/elsewhere.db");  // set once
  EXPECT_TRUE(manager.is_sample_database("/data//samples/./orvane-sample.db"));
  EXPECT_FALSE(manager.is_sample_database("/data/x/../samples/orvane-sample.db"));
  EXPECT_FALSE(manager.is_sample_database("/elsewhere.db"));
}

// --- PostgreSQL session operations ---------------------------------------------------

TEST(LiveSessionTest, settings_are_sent_only_when_they_change) {
  struct Step {
    std::optional<std::string> statement;
    bool flag;
    std::optional<std::string> sent;  // none: nothing sent
  };
  const std::string kDefault(cn::kSearchPathDefault);
  const std::vector<Step> steps = {
      {std::nullopt, false, std::nullopt},   // fresh record, nothing to undo
      {"SET search_path TO a", false, "SET search_path TO a"},
      {"SET search_path TO a", false, std::nullopt},  // unchanged
      {"SET search_path TO b", true, "SET search_path TO b"},   // changed, flag set
      {"SET search_path TO b", false, "SET search_path TO b"},  // repeat without the flag
      {"SET search_path TO b", false, std::nullopt},
      {std::nullopt, false, kDefault},       // back to the default
      {kDefault, false, kDefault},           // the default itself is always sent
      {kDefault, false, kDefault},
  };
  auto main = client();
  auto session = live("p", main);
  std::size_t expected_batches = 0;
  for (std::size_t step_idx = 0; step_idx < steps.size(); ++step_idx) {
    SCOPED_TRACE(step_idx);
    const Step& step = steps[step_idx];
    run(session->send_setting(session->applied_search_path, step.statement, kDefault, step.flag));
    auto batches = main->batches_now();
    if (step.sent) ++expected_batches;
    ASSERT_EQ(batches.size(), expected_batches);
    if (step.sent) EXPECT_EQ(batches.back(), *step.sent);
  }
  EXPECT_FALSE(session->applied_search_path.setting.sql);

  // A rejected SET leaves the record alone: the next call sends it again.
  main->fail_batches = true;
  run(session->send_setting(session->applied_search_path, std::string("SET search_path TO b"), kDefault, false));
  main->fail_batches = false;
  run(session->send_setting(session->applied_search_path, std::string("SET search_path TO b"), kDefault, false));
  EXPECT_EQ(main->batches_now().size(), expected_batches + 2);
}

TEST(LiveSessionTest, statement_timeouts_are_clamped_to_whole_milliseconds) {
  EXPECT_EQ(cn::statement_timeout_statement(0ms), "SET statement_timeout = 1");
  EXPECT_EQ(cn::statement_timeout_statement(1500us), "SET statement_timeout = 1");
  EXPECT_EQ(cn::statement_timeout_statement(3000000000ms), "SET statement_timeout = 2147483647");
  EXPECT_EQ(cn::statement_timeout_statement(250ms), "SET statement_timeout = 250");
}

TEST(LiveSessionTest, cancel_goes_through_the_companion_and_names_the_backend) {
  auto main = client();
  auto companion = client();
  auto session = live("p", main, companion);
  std::vector<cn::PostgresParam> seen;
  companion->handler = [&](const std::string&, const std::vector<cn::PostgresParam>& params) {
    seen = params;
    return cts::one_cell("t");
  };
  EXPECT_TRUE(run(session->cancel_current_query()).ok());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<std::int32_t>(seen[0]), 4242);
  EXPECT_EQ(std::get<std::string>(seen[1]), "2026-01-01 00:00:00+00");
  EXPECT_TRUE(main->queries_now().empty());

  struct Case {
    const char* name;
    FakePostgresClient::Handler handler;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"backend gone", [](auto&, auto&) { return orvane::Result<std::vector<cn::PostgresRow>>(std::vector<cn::PostgresRow>{}); },
       "The database could not execute this SQL statement."},
      {"not cancelled", [](auto&, auto&) { return cts::one_cell("f"); },
       "The database could not execute this SQL statement."},
      {"query failed", nullptr, "PostgreSQL could not execute this SQL statement."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    companion->handler = test.handler;
    auto cancelled = run(session->cancel_current_query());
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code(), CommandErrorCode::sql_execution_failed);
    EXPECT_EQ(cancelled.error().message(), test.message);
  }
  auto catalog = live("p", client());
  auto without = run(catalog->cancel_current_query());
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().message(), "The database could not execute this SQL statement.");
}

TEST(LiveSessionTest, observed_transaction_maps_the_backend_state) {
  struct Case {
    const char* state;  // nullptr: NULL
    ct::SqlTransactionStatus status;
  };
  const std::vector<Case> cases = {
      {"idle", ct::SqlTransactionStatus::idle},
      {"idle in transaction", ct::SqlTransactionStatus::in_transaction},
      {"idle in transaction (aborted)", ct::SqlTransactionStatus::failed_transaction},
      {"active", ct::SqlTransactionStatus::uncertain},
      {nullptr, ct::SqlTransactionStatus::uncertain},
  };
  auto main = client();
  auto companion = client();
  auto session = live("p", main, companion);
  session->transaction_revision = 3;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.state ? test.state : "NULL");
    std::optional<std::string> state;
    if (test.state) state = test.state;
    companion->handler = [state](auto&, auto&) { return cts::one_cell(state); };
    auto snapshot = run(session->observed_transaction("editor-1"));
    EXPECT_EQ(snapshot.status, test.status);
    EXPECT_EQ(snapshot.revision, 3u);
    EXPECT_EQ(snapshot.identity.editor_id, "editor-1");
    EXPECT_EQ(snapshot.identity.generation, session->generation());
  }
  companion->handler = nullptr;  // the query fails
  EXPECT_EQ(run(session->observed_transaction("")).status, ct::SqlTransactionStatus::uncertain);
  main->closed = true;
  EXPECT_EQ(run(session->observed_transaction("")).status, ct::SqlTransactionStatus::disconnected);
}

TEST(LiveSessionTest, a_session_without_transaction_activity_is_idle_without_asking) {
  auto main = client();
  auto companion = client();
  auto session = live("p", main, companion);
  companion->closed = true;
  EXPECT_EQ(run(session->observed_transaction("")).status, ct::SqlTransactionStatus::idle);
  EXPECT_TRUE(companion->queries_now().empty());
  session->transaction_revision = 1;
  auto catalog = live("p", client());
  catalog->transaction_revision = 1;
  EXPECT_EQ(run(catalog->observed_transaction("")).status, ct::SqlTransactionStatus::uncertain);
}

TEST(LiveSessionTest, a_stalled_state_read_is_uncertain_after_three_seconds) {
  auto main = client();
  auto companion = client();
  companion->stall = std::make_shared<orvane::runtime::Semaphore>(0);
  companion->handler = [](auto&, auto&) { return cts::one_cell("idle"); };
  auto session = live("p", main, companion);
  session->transaction_revision = 1;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(session->observed_transaction("")).status, ct::SqlTransactionStatus::uncertain);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 10s);
  companion->stall->release(1);  // the abandoned read finishes on its own
}

// --- Editor sessions --------------------------------------------------------------------

// Regression: BEGIN typed in an editor left transaction_revision at 0, so the
// release check answered "idle" without asking and a close silently rolled
// the open work back.
TEST(EditorSessionTest, a_transaction_begun_by_editor_sql_blocks_release) {
  ConnectionManager manager;
  auto main = client();
  auto companion = client();
  std::string state = "idle in transaction";
  companion->handler = [&state](auto&, auto&) { return cts::one_cell(state); };
  EditorSession editor(live("p", main, companion));
  run(manager.register_editor_session({"p", "e"}, editor));

  EXPECT_TRUE(run(editor.check_can_release()).ok());  // nothing ran yet
  run(manager.note_editor_statement("e", editor, cn::ServerTransactionStatus::in_transaction));
  auto refused = run(editor.check_can_release());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kTransactionOpen);
  EXPECT_EQ(run(manager.busy_profiles()).in_transaction, std::set<std::string>{"p"});
  auto change = run(manager.check_sqlite_profile_change("p"));
  ASSERT_FALSE(change.ok());
  EXPECT_EQ(change.error().message(), kTransactionOpen);

  state = "idle";
  run(manager.note_editor_statement("e", editor, cn::ServerTransactionStatus::idle));
  EXPECT_TRUE(run(editor.check_can_release()).ok());
  EXPECT_TRUE(run(manager.busy_profiles()).in_transaction.empty());
}

TEST(EditorSessionTest, a_running_postgres_statement_is_refused_without_waiting) {
  auto companion = client();
  EditorSession editor(live("p", client(), companion));
  auto running = editor.postgres()->run_lock.try_lock();
  ASSERT_TRUE(running);
  auto refused = run(editor.check_can_release());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::sql_transaction_invalid_state);
  EXPECT_TRUE(companion->queries_now().empty());
}

TEST(EditorSessionTest, sqlite_release_check_follows_the_connection) {
  auto editor = cts::sqlite_editor("p");
  auto slot = editor.sqlite()->slot();
  EXPECT_TRUE(run(editor.check_can_release()).ok());
  ASSERT_TRUE(slot->connection->exec("CREATE TABLE t(x); BEGIN; INSERT INTO t VALUES (1);").ok());
  auto open = run(editor.check_can_release());
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().message(), kTransactionOpen);
  {
    auto running = slot->lock.try_lock();
    auto busy = run(editor.check_can_release());
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().message(), kSqliteRunning);
  }
  ASSERT_TRUE(slot->connection->exec("COMMIT;").ok());
  EXPECT_TRUE(run(editor.check_can_release()).ok());
  run(editor.release());
  EXPECT_FALSE(slot->connection);
  EXPECT_FALSE(editor.is_connection_lost());  // SQLite sessions are never lost
  EXPECT_TRUE(run(editor.check_can_release()).ok());
}

TEST(EditorSessionTest, a_mysql_session_is_lost_only_when_its_free_slot_is_empty) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto mysql = std::make_shared<cn::MysqlSqlSession>(
      "p", cn::new_generation(),
      std::make_unique<FakeEditorConnection>(ct::SqlTransactionStatus::in_transaction, closed));
  EditorSession editor(mysql);
  EXPECT_FALSE(editor.is_connection_lost());
  auto refused = run(editor.check_can_release());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kTransactionOpen);
  run(editor.release());
  EXPECT_TRUE(*closed);
  EXPECT_TRUE(editor.is_connection_lost());
  auto statement = mysql->connection_lock.try_lock();
  EXPECT_FALSE(editor.is_connection_lost());  // a held lock counts as present
}

TEST(EditorSessionTest, search_path_entries_follow_the_preferred_schema) {
  const std::vector<std::string> schemas = {"app", "public", "sa\"les"};
  EXPECT_EQ(cn::user_schema_search_path(schemas, std::nullopt),
            "SET search_path TO \"$user\", public, \"app\", \"sa\"\"les\"");
  EXPECT_EQ(cn::user_schema_search_path(schemas, std::string("app")),
            "SET search_path TO \"app\", \"$user\", public, \"sa\"\"les\"");
  EXPECT_EQ(cn::user_schema_search_path(schemas, std::string("public")),
            "SET search_path TO \"public\", \"$user\", \"app\", \"sa\"\"les\"");
}

}  // namespace
