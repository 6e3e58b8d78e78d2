// Manual editor transactions: the records the window exchanges, the order of
// the control's refusals, the PostgreSQL control over a fake backend whose
// state follows the statements sent (read back through the companion), the
// outcomes of a refused, lost and timed-out statement, the SQLite control on
// real connections, the MySQL-shaped control over a fake driver connection,
// the session lookups of transaction identities (lost sessions evicted and
// their transactions remembered), and the shutdown reservation and profile
// connect faults mended alongside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/semaphore.hpp"
#include "fake_postgres.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace cts = orvane::connections::test_support;
namespace rts = orvane::runtime::test_support;
namespace rt = orvane::runtime;
using cn::ConnectionManager;
using cn::EditorSession;
using cts::FakePostgresClient;
using cts::run;
using ct::SqlTransactionAction;
using ct::SqlTransactionResolution;
using ct::SqlTransactionStatus;
using orvane::CommandErrorCode;
using orvane::Result;

constexpr const char* kInvalidControl = "That transaction control is not valid for the current transaction state.";
constexpr const char* kMismatch = "This transaction belongs to a different editor session or connection generation.";
constexpr const char* kDisconnected = "The database session is disconnected; transaction state cannot be confirmed.";
constexpr const char* kTransactionOpen =
    "A SQL editor has an open or unconfirmed transaction. Commit or roll back in that editor before closing it or "
    "changing the connection.";

std::shared_ptr<const orvane::profiles::SavedProfile> profile(const std::string& id, const std::string& engine,
                                                              bool locked = false) {
  auto saved = std::make_shared<orvane::profiles::SavedProfile>();
  saved->id = id;
  saved->engine = engine;
  saved->host = "127.0.0.1";
  saved->port = 5432;
  saved->database_name = "db";
  saved->connect_timeout_seconds = 5;
  saved->locked = locked;
  return saved;
}

// A PostgreSQL editor session whose backend state follows what was sent on
// its main connection: the companion's pg_stat_activity read answers "idle
// in transaction" after BEGIN, "idle" after COMMIT or ROLLBACK, or
// `forced_state` when set.
struct FakeEditor {
  std::shared_ptr<FakePostgresClient> main = std::make_shared<FakePostgresClient>();
  std::shared_ptr<FakePostgresClient> companion = std::make_shared<FakePostgresClient>();
  std::shared_ptr<std::optional<std::string>> forced_state = std::make_shared<std::optional<std::string>>();
  std::shared_ptr<cn::LiveSession> session;

  explicit FakeEditor(const std::string& profile_id) {
    session = cts::fake_prepared(main).into_live_session(profile_id);
    session->set_side_connection(cts::fake_prepared(companion, 1));
    companion->handler = [main = main, forced = forced_state](const std::string&, const auto&) {
      if (*forced) return cts::one_cell(**forced);
      std::string state = "idle";
      for (const std::string& batch : main->batches_now()) {
        if (batch == "BEGIN") state = "idle in transaction";
        if (batch == "COMMIT" || batch == "ROLLBACK") state = "idle";
      }
      return cts::one_cell(state);
    };
  }

  ct::SqlTransactionIdentity identity(const std::string& editor_id = "e") const {
    return {editor_id, session->profile_id(), session->generation()};
  }
};

ct::ControlSqlEditorTransactionRequest request(ct::SqlTransactionIdentity identity, SqlTransactionAction action,
                                               std::uint64_t expected_revision) {
  return {std::move(identity), action, expected_revision};
}

Result<ct::SqlEditorTransactionSnapshot> control(ConnectionManager& manager,
                                                 const std::shared_ptr<const orvane::profiles::SavedProfile>& saved,
                                                 ct::SqlTransactionIdentity identity, SqlTransactionAction action,
                                                 std::uint64_t expected_revision) {
  return run(manager.control_editor_transaction(request(std::move(identity), action, expected_revision), saved));
}

std::size_t open_transactions(ConnectionManager& manager) { return run(manager.open_editor_transactions()).size(); }

// --- Records --------------------------------------------------------------------------

TEST(EditorTransactionRecordsTest, snapshots_write_an_absent_outcome_as_null_and_requests_need_every_key) {
  ct::SqlEditorTransactionSnapshot snapshot;
  snapshot.identity = {"e", "p", "g"};
  snapshot.status = SqlTransactionStatus::in_transaction;
  snapshot.revision = 1;
  EXPECT_EQ(orvane::json::write(snapshot),
            R"({"protocolVersion":1,"identity":{"editorId":"e","profileId":"p","generation":"g"},)"
            R"("status":"inTransaction","revision":1,"resolution":null,"message":null})");
  snapshot.resolution = SqlTransactionResolution::uncertain;
  snapshot.message = "m";
  EXPECT_NE(orvane::json::write(snapshot).find(R"("resolution":"uncertain","message":"m"})"), std::string::npos);

  auto read = orvane::json::read_text<ct::ControlSqlEditorTransactionRequest>(
      R"({"identity":{"editorId":"e","profileId":"p","generation":"g"},"action":"rollback","expectedRevision":7})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->action, SqlTransactionAction::rollback);
  EXPECT_EQ(read->expected_revision, 7u);
  auto missing = orvane::json::read_text<ct::ControlSqlEditorTransactionRequest>(
      R"({"identity":{"editorId":"e","profileId":"p","generation":"g"},"action":"begin"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `expectedRevision`");
  auto get = orvane::json::read_text<ct::GetSqlEditorTransactionRequest>(R"({"profileId":"p","editorId":"e"})");
  ASSERT_TRUE(get.ok()) << get.error();
  EXPECT_FALSE(get->generation);
}

// --- PostgreSQL -------------------------------------------------------------------------

TEST(EditorTransactionControlTest, a_postgres_begin_and_commit_are_read_back_and_recorded) {
  ConnectionManager manager;
  FakeEditor editor("p");
  run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
  auto saved = profile("p", "postgresql");

  auto begun = control(manager, saved, editor.identity(), SqlTransactionAction::begin, 0);
  ASSERT_TRUE(begun.ok()) << begun.error().message();
  EXPECT_EQ(begun->status, SqlTransactionStatus::in_transaction);
  EXPECT_EQ(begun->revision, 1u);
  EXPECT_EQ(begun->resolution, SqlTransactionResolution::confirmed);
  EXPECT_FALSE(begun->message);
  EXPECT_EQ(begun->identity, editor.identity());
  EXPECT_EQ(editor.main->batches_now(), std::vector<std::string>{"BEGIN"});
  EXPECT_EQ(open_transactions(manager), 1u);
  // The open transaction now keeps the editor from being released.
  auto release = run(EditorSession(editor.session).check_can_release());
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error().message(), kTransactionOpen);

  // A control made against the old revision is refused, though commit fits.
  auto stale = control(manager, saved, editor.identity(), SqlTransactionAction::commit, 0);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), kInvalidControl);

  auto committed = control(manager, saved, editor.identity(), SqlTransactionAction::commit, 1);
  ASSERT_TRUE(committed.ok()) << committed.error().message();
  EXPECT_EQ(committed->status, SqlTransactionStatus::idle);
  EXPECT_EQ(committed->revision, 2u);
  EXPECT_EQ(open_transactions(manager), 0u);
  EXPECT_EQ(editor.main->batches_now(), (std::vector<std::string>{"BEGIN", "COMMIT"}));
}

// Regression: a manual BEGIN left the session's record of the server's
// transaction status at "idle", so the first statement the editor ran
// inside that transaction counted as a change of status and raised the
// revision; the window's commit, made against the revision its BEGIN
// reported, was then refused.
TEST(EditorTransactionControlTest, statements_inside_a_manual_transaction_keep_its_revision) {
  ConnectionManager manager;
  FakeEditor editor("p");
  EditorSession session(editor.session);
  run(manager.register_editor_session({"p", "e"}, session));
  auto saved = profile("p", "postgresql");

  auto begun = control(manager, saved, editor.identity(), SqlTransactionAction::begin, 0);
  ASSERT_TRUE(begun.ok()) << begun.error().message();
  ASSERT_EQ(begun->revision, 1u);
  run(manager.note_editor_statement("e", session, cn::ServerTransactionStatus::in_transaction));
  run(manager.note_editor_statement("e", session, cn::ServerTransactionStatus::in_transaction));
  auto committed = control(manager, saved, editor.identity(), SqlTransactionAction::commit, begun->revision);
  ASSERT_TRUE(committed.ok()) << committed.error().message();
  EXPECT_EQ(committed->status, SqlTransactionStatus::idle);
  EXPECT_EQ(committed->revision, 2u);
  // After the commit, an autocommitted statement changes nothing either.
  run(manager.note_editor_statement("e", session, cn::ServerTransactionStatus::idle));
  EXPECT_EQ(editor.session->transaction_revision.load(), 2u);
  // Editor SQL that really changes the status still raises it.
  run(manager.note_editor_statement("e", session, cn::ServerTransactionStatus::in_transaction));
  EXPECT_EQ(editor.session->transaction_revision.load(), 3u);
}

TEST(EditorTransactionControlTest, each_action_is_allowed_only_from_its_statuses) {
  struct Case {
    const char* state;  // the backend's state before the action
    SqlTransactionAction action;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"idle", SqlTransactionAction::begin, true},
      {"idle in transaction", SqlTransactionAction::begin, false},
      {"idle in transaction (aborted)", SqlTransactionAction::begin, false},
      {"active", SqlTransactionAction::begin, false},  // uncertain
      {"idle", SqlTransactionAction::commit, false},
      {"idle in transaction", SqlTransactionAction::commit, true},
      {"idle in transaction (aborted)", SqlTransactionAction::commit, false},
      {"active", SqlTransactionAction::commit, false},
      {"idle", SqlTransactionAction::rollback, false},
      {"idle in transaction", SqlTransactionAction::rollback, true},
      {"idle in transaction (aborted)", SqlTransactionAction::rollback, true},
      {"active", SqlTransactionAction::rollback, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.state) + " / " + std::to_string(static_cast<int>(test.action)));
    ConnectionManager manager;
    FakeEditor editor("p");
    editor.session->transaction_revision = 5;  // so the state is asked
    *editor.forced_state = test.state;
    run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
    auto result = control(manager, profile("p", "postgresql"), editor.identity(), test.action, 5);
    EXPECT_EQ(result.ok(), test.allowed);
    if (!test.allowed) {
      EXPECT_EQ(result.error().message(), kInvalidControl);
      EXPECT_TRUE(editor.main->batches_now().empty());
      EXPECT_EQ(editor.session->transaction_revision.load(), 5u);
    }
  }
}

TEST(EditorTransactionControlTest, refusals_come_in_order_and_send_nothing) {
  ConnectionManager manager;
  FakeEditor editor("p");
  run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
  auto saved = profile("p", "postgresql");

  auto duckdb = control(manager, profile("p", "duckdb"), editor.identity(), SqlTransactionAction::begin, 0);
  ASSERT_FALSE(duckdb.ok());
  EXPECT_EQ(duckdb.error().code(), CommandErrorCode::sql_unsupported_engine);
  // Another profile's identity is refused before the locked check.
  auto other = editor.identity();
  other.profile_id = "q";
  auto mismatch = control(manager, profile("p", "postgresql", true), other, SqlTransactionAction::begin, 0);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), kMismatch);
  // A locked profile may roll back, nothing else.
  auto locked = control(manager, profile("p", "postgresql", true), editor.identity(), SqlTransactionAction::begin, 0);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code(), CommandErrorCode::connection_locked);
  auto locked_rollback =
      control(manager, profile("p", "postgresql", true), editor.identity(), SqlTransactionAction::rollback, 0);
  ASSERT_FALSE(locked_rollback.ok());
  EXPECT_EQ(locked_rollback.error().message(), kInvalidControl);  // passed the lock check; idle refuses it
  // An editor without a session reports disconnected, an old generation a mismatch.
  auto absent = control(manager, saved, editor.identity("other-editor"), SqlTransactionAction::begin, 0);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), kDisconnected);
  auto old = editor.identity();
  old.generation = cn::new_generation();
  auto stale_generation = control(manager, saved, old, SqlTransactionAction::begin, 0);
  ASSERT_FALSE(stale_generation.ok());
  EXPECT_EQ(stale_generation.error().message(), kMismatch);

  // A job running on the session's generation refuses every control.
  {
    auto job = cts::add_job(manager, "job", EditorSession(editor.session));
    auto running = control(manager, saved, editor.identity(), SqlTransactionAction::begin, 0);
    ASSERT_FALSE(running.ok());
    EXPECT_EQ(running.error().message(), kInvalidControl);
    run(manager.remove_running_job("job"));
  }
  // Another control holding the session is refused at once, naming PostgreSQL.
  {
    auto held = editor.session->run_lock.try_lock();
    auto busy = control(manager, saved, editor.identity(), SqlTransactionAction::begin, 0);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().code(), CommandErrorCode::sql_transaction_invalid_state);
    EXPECT_EQ(busy.error().message(),
              "A PostgreSQL editor is still running. Finish or cancel its query before closing the editor or "
              "changing the connection.");
    auto state = run(editor.session->transaction_state("e"));
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message(), busy.error().message());
  }
  EXPECT_TRUE(editor.main->batches_now().empty());
  EXPECT_EQ(editor.session->transaction_revision.load(), 0u);
  EXPECT_EQ(open_transactions(manager), 0u);
}

TEST(EditorTransactionControlTest, a_refused_statement_is_failed_and_a_lost_connection_uncertain) {
  ConnectionManager manager;
  auto saved = profile("p", "postgresql");
  {
    FakeEditor editor("p");
    run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
    editor.main->fail_batches = true;
    *editor.forced_state = "idle";  // the refused BEGIN opened nothing
    auto refused = control(manager, saved, editor.identity(), SqlTransactionAction::begin, 0);
    ASSERT_TRUE(refused.ok()) << refused.error().message();  // sent: no longer a failure
    EXPECT_EQ(refused->resolution, SqlTransactionResolution::failed);
    EXPECT_EQ(refused->message, "rejected");
    EXPECT_EQ(refused->revision, 1u);
    EXPECT_EQ(refused->status, SqlTransactionStatus::idle);  // read back, not assumed
    EXPECT_EQ(open_transactions(manager), 0u);
  }
  {
    FakeEditor editor("p");
    run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
    editor.main->fail_batches = true;
    editor.main->close_on_failed_batch = true;
    auto lost = control(manager, saved, editor.identity(), SqlTransactionAction::begin, 0);
    ASSERT_TRUE(lost.ok()) << lost.error().message();
    EXPECT_EQ(lost->resolution, SqlTransactionResolution::uncertain);
    EXPECT_EQ(lost->status, SqlTransactionStatus::disconnected);
  }
}

TEST(EditorTransactionControlTest, a_commit_past_ten_seconds_is_uncertain_and_closes_the_connection) {
  ConnectionManager manager;
  FakeEditor editor("p");
  editor.session->transaction_revision = 1;
  *editor.forced_state = "idle in transaction";
  run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
  run(manager.note_editor_transaction("e", editor.session->generation(), SqlTransactionStatus::in_transaction));
  editor.main->batch_stall = std::make_shared<rt::Semaphore>(0);
  const auto started = std::chrono::steady_clock::now();
  auto future = rts::start(
      manager.control_editor_transaction(request(editor.identity(), SqlTransactionAction::commit, 1),
                                         profile("p", "postgresql")));
  // A state read meanwhile is refused at once rather than queued behind it.
  ASSERT_TRUE(rts::eventually([&] { return editor.session->run_lock.is_locked(); }));
  EXPECT_FALSE(run(EditorSession(editor.session).check_can_release()).ok());
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  auto result = future.get();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->resolution, SqlTransactionResolution::uncertain);
  EXPECT_EQ(result->message, "Transaction action timed out. Reconnect and verify its outcome before retrying.");
  EXPECT_EQ(result->status, SqlTransactionStatus::disconnected);
  EXPECT_TRUE(editor.main->closed.load());
  EXPECT_EQ(open_transactions(manager), 0u);  // disconnected clears the entry
  editor.main->batch_stall->release(1);       // the abandoned statement ends on its own
}

// --- Lookups of transaction identities ---------------------------------------------------

TEST(EditorTransactionSessionTest, a_lost_session_is_evicted_and_its_open_transaction_remembered) {
  ConnectionManager manager;
  FakeEditor editor("p");
  run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
  auto saved = profile("p", "postgresql");
  ASSERT_TRUE(control(manager, saved, editor.identity(), SqlTransactionAction::begin, 0).ok());
  run(manager.add_prepared_sql("plan", {.editor_id = "e", .profile_id = "p"}));
  editor.main->closed = true;

  auto lost = run(manager.existing_transaction_session(editor.identity()));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(), "The database connection was lost. Run again to reconnect.");
  EXPECT_FALSE(run(manager.existing_editor_session({"p", "e"})).value());  // evicted
  EXPECT_EQ(run(manager.prepared_sql_count()), 0u);
  EXPECT_TRUE(run(manager.has_lost_editor_transaction({"p", "e"}, editor.session->generation())));
  auto after = run(manager.existing_transaction_session(editor.identity()));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message(), kDisconnected);

  // Work besides a run keeps hearing of the lost transaction; a run hears of
  // it once and then goes on to open a new session.
  const std::string rolled_back =
      "The database connection was lost while a transaction was open, so its uncommitted changes were rolled back. "
      "Run again to reconnect.";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto besides = run(manager.ensure_editor_session_besides_run("e", "p", saved));
    ASSERT_FALSE(besides.ok());
    EXPECT_EQ(besides.error().message(), rolled_back);
  }
  auto first_run = run(manager.ensure_editor_session("e", "p", saved));
  ASSERT_FALSE(first_run.ok());
  EXPECT_EQ(first_run.error().message(), rolled_back);
  EXPECT_FALSE(run(manager.has_lost_editor_transaction({"p", "e"}, editor.session->generation())));
}

TEST(EditorTransactionSessionTest, request_checks_answer_whether_the_profile_is_connected) {
  ConnectionManager manager;
  auto saved = profile("p", "postgresql");
  auto blank = run(manager.check_editor_transaction_request({" \t", "p", ""}, saved));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), kMismatch);
  auto other = run(manager.check_editor_transaction_request({"e", "q", ""}, saved));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), kMismatch);
  auto duckdb = run(manager.check_editor_transaction_request({"e", "p", ""}, profile("p", "duckdb")));
  ASSERT_FALSE(duckdb.ok());
  EXPECT_EQ(duckdb.error().code(), CommandErrorCode::sql_unsupported_engine);
  auto offline = run(manager.check_editor_transaction_request({"e", "p", ""}, saved));
  ASSERT_TRUE(offline.ok());
  EXPECT_FALSE(*offline);
  run(manager.register_prepared(cts::fake_prepared(std::make_shared<FakePostgresClient>()), "p"));
  EXPECT_TRUE(run(manager.check_editor_transaction_request({"e", "p", ""}, saved)).value());
}

// Openers whose PostgreSQL connections wait at a gate; every client they
// made is kept.
struct GatedOpeners {
  std::shared_ptr<rt::Semaphore> gate = std::make_shared<rt::Semaphore>(0);
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::shared_ptr<FakePostgresClient>>> clients =
      std::make_shared<std::vector<std::shared_ptr<FakePostgresClient>>>();

  std::size_t opened() const {
    std::lock_guard lock(*mutex);
    return clients->size();
  }

  cn::EngineOpeners table() const {
    cn::EngineOpeners openers = cn::default_engine_openers();
    GatedOpeners self = *this;
    openers.postgres = [self](ct::PostgresConnectionRequest, bool) -> rt::Task<Result<cn::PreparedPostgresConnection>> {
      auto fake = std::make_shared<FakePostgresClient>();
      {
        std::lock_guard lock(*self.mutex);
        self.clients->push_back(fake);
      }
      auto permit = co_await self.gate->acquire();
      (void)permit;
      co_return cts::fake_prepared(fake);
    };
    return openers;
  }
};

TEST(EditorTransactionSessionTest, two_runs_of_a_new_editor_share_one_session) {
  GatedOpeners openers;
  ConnectionManager manager(openers.table());
  auto saved = profile("p", "postgresql");
  auto first = rts::start(manager.ensure_editor_session("e", "p", saved));
  auto second = rts::start(manager.ensure_editor_session("e", "p", saved));
  ASSERT_TRUE(rts::eventually([&] { return openers.opened() == 2; }));  // one editor: main and side
  openers.gate->release(4);
  auto a = rts::outcome(first);
  auto b = rts::outcome(second);
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_TRUE(a->same_as(*b));
  EXPECT_EQ(openers.opened(), 2u);
}

TEST(EditorTransactionSessionTest, a_reset_during_the_open_registers_nothing_and_closes_what_was_opened) {
  GatedOpeners openers;
  ConnectionManager manager(openers.table());
  auto saved = profile("p", "postgresql");
  auto opening = rts::start(manager.ensure_editor_session("e", "p", saved));
  ASSERT_TRUE(rts::eventually([&] { return openers.opened() == 2; }));
  run(manager.reset_profile_sessions("p"));
  openers.gate->release(2);
  auto refused = rts::outcome(opening);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::connection_session_not_found);
  EXPECT_EQ(refused.error().message(), "This database session is no longer available.");
  EXPECT_FALSE(run(manager.existing_editor_session({"p", "e"})).value());
  std::lock_guard lock(*openers.mutex);
  for (const auto& client : *openers.clients) EXPECT_TRUE(client->closed.load());
}

// A control waiting on its statement keeps the session it started with; the
// editor's replacement has a new generation, which the old identity no
// longer matches.
TEST(EditorTransactionSessionTest, a_session_replaced_while_a_control_waits_is_not_confused_with_it) {
  ConnectionManager manager;
  FakeEditor old_editor("p");
  run(manager.register_editor_session({"p", "e"}, EditorSession(old_editor.session)));
  old_editor.main->batch_stall = std::make_shared<rt::Semaphore>(0);
  auto saved = profile("p", "postgresql");
  auto pending = rts::start(
      manager.control_editor_transaction(request(old_editor.identity(), SqlTransactionAction::begin, 0), saved));
  ASSERT_TRUE(rts::eventually([&] { return old_editor.main->batches_now().size() == 1; }));
  FakeEditor new_editor("p");
  run(manager.register_editor_session({"p", "e"}, EditorSession(new_editor.session)));
  old_editor.main->batch_stall->release(1);
  auto begun = rts::outcome(pending);
  ASSERT_TRUE(begun.ok()) << begun.error().message();
  EXPECT_EQ(begun->identity.generation, old_editor.session->generation());
  EXPECT_EQ(begun->status, SqlTransactionStatus::in_transaction);
  EXPECT_TRUE(new_editor.main->batches_now().empty());
  auto stale = control(manager, saved, old_editor.identity(), SqlTransactionAction::rollback, 1);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), kMismatch);
  EXPECT_EQ(new_editor.session->transaction_revision.load(), 0u);
}

// --- SQLite -------------------------------------------------------------------------------

TEST(EditorTransactionControlTest, a_sqlite_editor_controls_its_transaction_on_the_connection) {
  ConnectionManager manager;
  auto saved = profile("p", "sqlite");
  EditorSession editor = cts::sqlite_editor("p");
  run(manager.register_editor_session({"p", "e"}, editor));
  const ct::SqlTransactionIdentity identity{"e", "p", editor.generation()};

  auto commit_first = control(manager, saved, identity, SqlTransactionAction::commit, 0);
  ASSERT_FALSE(commit_first.ok());
  EXPECT_EQ(commit_first.error().message(), kInvalidControl);  // autocommit is on

  auto begun = control(manager, saved, identity, SqlTransactionAction::begin, 0);
  ASSERT_TRUE(begun.ok()) << begun.error().message();
  EXPECT_EQ(begun->status, SqlTransactionStatus::in_transaction);
  EXPECT_EQ(begun->revision, 1u);
  EXPECT_EQ(begun->resolution, SqlTransactionResolution::confirmed);
  EXPECT_EQ(begun->message, "Transaction started. Changes remain uncommitted until Commit.");
  EXPECT_EQ(open_transactions(manager), 1u);
  EXPECT_FALSE(editor.sqlite()->slot()->connection->autocommit());

  {
    auto running = editor.sqlite()->slot()->lock.try_lock();
    auto busy = control(manager, saved, identity, SqlTransactionAction::commit, 1);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().message(), kInvalidControl);
  }
  auto stale = control(manager, saved, identity, SqlTransactionAction::commit, 0);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), kInvalidControl);

  auto rolled_back = control(manager, saved, identity, SqlTransactionAction::rollback, 1);
  ASSERT_TRUE(rolled_back.ok()) << rolled_back.error().message();
  EXPECT_EQ(rolled_back->status, SqlTransactionStatus::idle);
  EXPECT_EQ(rolled_back->revision, 2u);
  EXPECT_EQ(rolled_back->message, "Transaction rolled back.");
  EXPECT_EQ(open_transactions(manager), 0u);
  auto state = run(editor.transaction_state("e"));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->revision, 2u);
}

TEST(EditorTransactionControlTest, a_locked_sqlite_editor_may_only_roll_back) {
  ConnectionManager manager;
  auto connection = orvane::sqlite::Connection::open_in_memory();
  auto session = std::make_shared<cn::SqliteSqlSession>("p", cn::new_generation(), std::move(connection).value(), true);
  EditorSession editor(session);
  run(manager.register_editor_session({"p", "e"}, editor));
  // The profile itself is unlocked: the session's own read-only flag refuses.
  auto begun = control(manager, profile("p", "sqlite"), {"e", "p", editor.generation()}, SqlTransactionAction::begin, 0);
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.error().code(), CommandErrorCode::connection_locked);
  EXPECT_TRUE(session->slot()->connection->autocommit());
}

// --- MySQL-shaped sessions --------------------------------------------------------------

// A driver connection whose server status follows BEGIN/COMMIT/ROLLBACK, and
// which can refuse a statement or lose the connection.
class FakeDriverConnection : public cn::EditorConnection {
 public:
  struct Shared {
    std::atomic<bool> in_transaction{false};
    std::atomic<int> outcome{0};  // 0 done, 1 server error, 2 lost
    std::atomic<bool> closed{false};
    std::vector<std::string> statements;
  };
  explicit FakeDriverConnection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  rt::Task<Result<SqlTransactionStatus>> transaction_status() override {
    co_return shared_->in_transaction ? SqlTransactionStatus::in_transaction : SqlTransactionStatus::idle;
  }
  rt::Task<cn::TransactionStatementOutcome> run_transaction_statement(std::string sql) override {
    shared_->statements.push_back(sql);
    if (shared_->outcome == 1) co_return cn::TransactionStatementOutcome{cn::TransactionStatementOutcome::Kind::server_error, "Duplicate"};
    if (shared_->outcome == 2) co_return cn::TransactionStatementOutcome{cn::TransactionStatementOutcome::Kind::lost, ""};
    shared_->in_transaction = sql.find("BEGIN") != std::string::npos;
    co_return cn::TransactionStatementOutcome{};
  }
  void close() override { shared_->closed = true; }

 private:
  std::shared_ptr<Shared> shared_;
};

TEST(EditorTransactionControlTest, locked_connection_sessions_send_their_engine_statements) {
  ConnectionManager manager;
  auto shared = std::make_shared<FakeDriverConnection::Shared>();
  auto sqlserver = std::make_shared<cn::SqlServerSqlSession>("p", cn::new_generation(),
                                                            std::make_unique<FakeDriverConnection>(shared));
  run(manager.register_editor_session({"p", "e"}, EditorSession(sqlserver)));
  auto saved = profile("p", "sqlserver");
  const ct::SqlTransactionIdentity identity{"e", "p", sqlserver->generation()};

  auto begun = control(manager, saved, identity, SqlTransactionAction::begin, 0);
  ASSERT_TRUE(begun.ok()) << begun.error().message();
  EXPECT_EQ(begun->status, SqlTransactionStatus::in_transaction);
  EXPECT_EQ(begun->revision, 1u);
  {
    auto running = sqlserver->connection_lock.try_lock();
    auto busy = control(manager, saved, identity, SqlTransactionAction::rollback, 1);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().message(),
              "A SQL Server editor is still running. Finish or cancel its query before closing the editor or "
              "changing the connection.");
    // The release check is refused the same way, not taken for an open
    // transaction.
    auto release = run(EditorSession(sqlserver).check_can_release());
    ASSERT_FALSE(release.ok());
    EXPECT_EQ(release.error().message(), busy.error().message());
  }
  shared->outcome = 1;
  auto refused = control(manager, saved, identity, SqlTransactionAction::commit, 1);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->resolution, SqlTransactionResolution::failed);
  EXPECT_EQ(refused->message, "Duplicate");
  EXPECT_EQ(refused->status, SqlTransactionStatus::in_transaction);
  shared->outcome = 2;
  auto lost = control(manager, saved, identity, SqlTransactionAction::rollback, 2);
  ASSERT_TRUE(lost.ok());
  EXPECT_EQ(lost->resolution, SqlTransactionResolution::uncertain);
  EXPECT_EQ(lost->status, SqlTransactionStatus::disconnected);
  EXPECT_EQ(lost->message, "The database connection was lost. Reconnect and verify any write outcome before retrying.");
  EXPECT_TRUE(shared->closed.load());
  EXPECT_EQ(shared->statements, (std::vector<std::string>{"BEGIN TRANSACTION", "COMMIT TRANSACTION",
                                                          "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));
  auto after = control(manager, saved, identity, SqlTransactionAction::rollback, 3);
  ASSERT_FALSE(after.ok());  // the lost session is evicted by the identity lookup
  EXPECT_EQ(after.error().message(), "The database connection was lost. Run again to reconnect.");
}

// --- Mended faults around the registry --------------------------------------------------

// Regression: the reservation waited for the write side before it looked at
// running jobs, and a running job holds its profile's lifecycle guard, so a
// close hung until the query ended instead of being refused.
TEST(ShutdownReservationTest, a_running_job_refuses_at_once_even_while_its_guard_is_held) {
  ConnectionManager manager;
  auto guard = run(manager.lock_editor_lifecycle("p"));
  ASSERT_TRUE(guard.ok());
  cts::add_job(manager, "job");
  auto future = rts::start(manager.reserve_application_shutdown(true));
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);  // not held up by the guard
  auto refused = future.get();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Finish or cancel running SQL queries before closing, restarting, or installing an update.");
  EXPECT_EQ(manager.shutdown_state().phase(), orvane::shutdown::Phase::open);
  EXPECT_EQ(manager.shutdown_state().application_waiters(), 0u);
}

// A job that starts while the reservation waits for the write side is
// found once the write side is held.
TEST(ShutdownReservationTest, a_job_started_while_the_reservation_waits_refuses_it) {
  ConnectionManager manager;
  std::optional<orvane::shutdown::LifecycleGuard> guard;
  guard.emplace(run(manager.lock_editor_lifecycle("p")).value());
  auto future = rts::start(manager.reserve_application_shutdown(false));
  ASSERT_TRUE(rts::eventually([&] { return manager.shutdown_state().application_waiters() == 1; }));
  cts::add_job(manager, "job");
  guard.reset();
  auto refused = rts::outcome(future);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Finish or cancel running SQL queries before closing, restarting, or installing an update.");
  EXPECT_EQ(manager.shutdown_state().phase(), orvane::shutdown::Phase::open);
  // Refused, the write side is free again: new work is not paused.
  EXPECT_TRUE(run(manager.lock_editor_lifecycle("p")).ok());
}

TEST(ShutdownReservationTest, an_open_editor_transaction_refuses_close) {
  ConnectionManager manager;
  FakeEditor editor("p");
  run(manager.register_editor_session({"p", "e"}, EditorSession(editor.session)));
  ASSERT_TRUE(control(manager, profile("p", "postgresql"), editor.identity(), SqlTransactionAction::begin, 0).ok());
  auto refused = run(manager.reserve_application_shutdown(true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kTransactionOpen);
  EXPECT_EQ(manager.shutdown_state().phase(), orvane::shutdown::Phase::open);
}

// Regression: a MySQL/MariaDB session whose connection failed for good was
// still reported connected by the next connect.
TEST(ConnectSavedProfileMendTest, a_closed_mysql_session_is_opened_again) {
  auto opens = std::make_shared<std::atomic<int>>(0);
  cn::EngineOpeners openers = cn::default_engine_openers();
  openers.mysql = [opens](ct::PostgresConnectionRequest, bool, bool) -> rt::Task<Result<cn::PreparedMysqlConnection>> {
    ++*opens;
    co_return cn::PreparedMysqlConnection{};
  };
  ConnectionManager manager(openers);
  auto saved = profile("p", "mysql");
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  EXPECT_EQ(opens->load(), 1);
  auto first = run(manager.mysql_session("p"));
  first->closed = true;
  ASSERT_TRUE(run(manager.ensure_saved_profile(saved)).ok());
  EXPECT_EQ(opens->load(), 2);
  auto second = run(manager.mysql_session("p"));
  ASSERT_TRUE(second);
  EXPECT_NE(second->generation, first->generation);
}

}  // namespace
