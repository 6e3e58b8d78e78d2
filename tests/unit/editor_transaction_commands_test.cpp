// The editor transaction commands through the real command table, in
// process, with a real store, the connection manager and a PostgreSQL
// editor session over a fake backend whose state follows the statements:
// what a control leaves in the query history and whether it says so with
// "sql-history-changed" (a begin never; a commit or rollback that ended the
// transaction, only when a row changed or the store failed), the
// bookkeeping commands as the window calls them, and release_sqlite_editors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/query_history/transaction_control.hpp"
#include "core/transaction_manager/transaction_manager.hpp"
#include "core/write_journal/capture_postgres.hpp"
#include "core/write_journal/model.hpp"
#include "fake_postgres.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::commands {
namespace {

using namespace orvane::profiles::test_support;
namespace cn = orvane::connections;
namespace cts = orvane::connections::test_support;
using contracts::SqlTransactionAction;
using contracts::SqlTransactionResolution;
using contracts::SqlTransactionStatus;

using Answer = orvane::commands::test_support::CommandAnswer<Json>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<Json>(
      app, name, std::move(args), CommandError{CommandErrorCode::sql_execution_failed, "fault"},
      std::chrono::seconds(20));
}

class RecordingWindow final : public WindowLink {
 public:
  std::string label() const override { return "main"; }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload.dump());
  }
  void send_channel(std::uint32_t, const Json&) override {}
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A PostgreSQL editor whose backend state follows BEGIN, COMMIT and
// ROLLBACK sent on its connection, unless `forced_state` says otherwise.
struct FakeEditor {
  std::shared_ptr<cts::FakePostgresClient> main = std::make_shared<cts::FakePostgresClient>();
  std::shared_ptr<cts::FakePostgresClient> companion = std::make_shared<cts::FakePostgresClient>();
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
};

constexpr const char* kProfile = "p1";

class EditorTransactionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_managed_store(app_, folder_, test_key(), store_));
    app_.manage(manager_);
    app_.manage(std::make_shared<transaction_manager::TransactionManager>());
    app_.set_main_window(window_);
    const auto environments = rows(*store_, "SELECT id FROM environments");
    ASSERT_FALSE(environments.empty());
    exec("INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
         "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order, locked) "
         "VALUES ('p1', '" + environments[0] + "', 'Orders', 'blue', 'postgresql', '127.0.0.1', 5432, 'app', "
         "'app', 'prefer', 10, 0, 0, 0)");
    cts::run(manager_->register_editor_session({kProfile, "e"}, cn::EditorSession(editor_.session)));
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection().exec(sql).ok()) << sql;
  }

  // A finished history row of an editor whose transaction was left open.
  void open_history_row(const std::string& job, const std::string& editor, const std::string& generation) {
    exec("INSERT INTO query_run_history(job_id, profile_id, editor_id, generation, status, statement_count, "
         "transaction_outcome) VALUES ('" + job + "', 'p1', '" + editor + "', '" + generation +
         "', 'completed', 1, 'open')");
  }

  // A pending write-journal entry (no row images) of an editor session.
  std::string pending_entry(const std::string& editor, const std::string& generation) {
    write_journal::CapturedEntry entry;
    entry.profile_id = kProfile;
    entry.source = contracts::JournalSource::editor;
    entry.schema_name = "public";
    entry.table_name = "orders";
    entry.sql_text = "UPDATE orders SET name = 'x'";
    entry.started_at = write_journal::now_ms();
    entry.state = contracts::JournalState::pending;
    entry.editor_id = editor;
    entry.session_generation = generation;
    auto appended = store_->journal_append(entry);
    EXPECT_TRUE(appended.ok()) << (appended.ok() ? "" : appended.error().message());
    return appended.ok() ? appended->id : std::string();
  }

  std::string journal_state(const std::string& id) {
    auto found = rows(*store_, "SELECT state FROM write_journal_entries WHERE id = '" + id + "'");
    return found.empty() ? "<gone>" : found[0];
  }

  std::string outcome(const std::string& job) {
    auto found = rows(*store_, "SELECT ifnull(transaction_outcome, 'NULL') FROM query_run_history WHERE job_id = '" +
                                   job + "'");
    return found.empty() ? "<no row>" : found[0];
  }

  Json identity() const {
    return {{"editorId", "e"}, {"profileId", kProfile}, {"generation", editor_.session->generation()}};
  }

  // One control made against the session's current revision; its reply.
  Json control(const std::string& action) {
    const std::uint64_t revision = editor_.session->transaction_revision.load();
    auto answer = call(app_, "control_editor_transaction",
                       {{"request", {{"identity", identity()}, {"action", action}, {"expectedRevision", revision}}}});
    EXPECT_TRUE(answer->resolved) << action << ": " << (answer->rejected ? answer->rejected->dump() : "");
    return answer->resolved.value_or(Json());
  }

  std::string changed(bool saved) const {
    return std::string("sql-history-changed {\"profileId\":\"p1\",\"saved\":") + (saved ? "true" : "false") + "}";
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<cn::ConnectionManager> manager_ = std::make_shared<cn::ConnectionManager>();
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
  FakeEditor editor_{kProfile};
};

TEST_F(EditorTransactionCommands, commit_and_rollback_resolve_the_generations_open_history_rows) {
  const std::string generation = editor_.session->generation();
  open_history_row("mine", "e", generation);
  open_history_row("older-generation", "e", "g0");
  open_history_row("other-editor", "e2", generation);

  // A begin records nothing and says nothing.
  Json begun = control("begin");
  EXPECT_EQ(begun["status"], "inTransaction");
  EXPECT_EQ(begun["resolution"], "confirmed");
  EXPECT_TRUE(window_->take().empty());
  EXPECT_EQ(outcome("mine"), "open");

  Json committed = control("commit");
  EXPECT_EQ(committed["status"], "idle");
  EXPECT_EQ(outcome("mine"), "NULL");
  EXPECT_EQ(outcome("older-generation"), "open");
  EXPECT_EQ(outcome("other-editor"), "open");
  EXPECT_EQ(window_->take(), std::vector<std::string>{changed(true)});

  // A commit that finds no open row changes none and emits nothing.
  control("begin");
  control("commit");
  EXPECT_TRUE(window_->take().empty());

  open_history_row("second", "e", generation);
  control("begin");
  Json rolled_back = control("rollback");
  EXPECT_EQ(rolled_back["status"], "idle");
  EXPECT_EQ(outcome("second"), "rolled_back");
  EXPECT_EQ(window_->take(), std::vector<std::string>{changed(true)});
}

TEST_F(EditorTransactionCommands, a_refused_commit_records_by_the_status_it_left) {
  const std::string generation = editor_.session->generation();
  open_history_row("first", "e", generation);
  control("begin");
  // The server refuses the COMMIT and the transaction stays failed: still
  // open as far as the history is concerned. The state read before the
  // COMMIT sees the open transaction, the one after it what the refusal
  // left.
  editor_.main->fail_batches = true;
  auto answer_after_first = [this](std::string after) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    editor_.companion->handler = [reads, after](const std::string&, const auto&) {
      return cts::one_cell(reads->fetch_add(1) == 0 ? std::string("idle in transaction") : after);
    };
  };
  answer_after_first("idle in transaction (aborted)");
  Json stays_failed = control("commit");
  EXPECT_EQ(stays_failed["resolution"], "failed");
  EXPECT_EQ(stays_failed["status"], "failedTransaction");
  EXPECT_EQ(outcome("first"), "open");
  EXPECT_TRUE(window_->take().empty());

  // Refused again, but this time the server leaves the session idle (it
  // rolled the transaction back).
  answer_after_first("idle");
  Json refused_to_idle = control("commit");
  EXPECT_EQ(refused_to_idle["resolution"], "failed");
  EXPECT_EQ(refused_to_idle["status"], "idle");
  EXPECT_EQ(outcome("first"), "rolled_back");
  EXPECT_EQ(window_->take(), std::vector<std::string>{changed(true)});
}

TEST_F(EditorTransactionCommands, a_history_that_cannot_be_written_is_reported_and_the_control_still_answers) {
  control("begin");
  exec("DROP TABLE query_run_history");
  Json rolled_back = control("rollback");
  EXPECT_EQ(rolled_back["status"], "idle");
  EXPECT_EQ(rolled_back["resolution"], "confirmed");
  EXPECT_EQ(window_->take(), std::vector<std::string>{changed(false)});
}

TEST_F(EditorTransactionCommands, the_journal_settles_the_sessions_entries_when_the_transaction_ends) {
  const std::string generation = editor_.session->generation();
  const std::string committed = pending_entry("e", generation);
  const std::string other_generation = pending_entry("e", "g0");
  control("begin");
  EXPECT_EQ(journal_state(committed), "pending");
  control("commit");
  EXPECT_EQ(journal_state(committed), "notRevertable");  // committed, but without rows to revert
  EXPECT_EQ(journal_state(other_generation), "pending");

  control("begin");
  const std::string rolled_back = pending_entry("e", generation);
  control("rollback");
  EXPECT_EQ(journal_state(rolled_back), "<gone>");
  EXPECT_EQ(journal_state(other_generation), "pending");
}

// The window's manual round through the bookkeeping commands, with the
// server-side control in the middle.
TEST_F(EditorTransactionCommands, the_bookkeeping_commands_drive_the_manual_round) {
  const Json id = identity();
  auto opened = call(app_, "open_sql_transaction", {{"request", {{"identity", id}, {"mode", "manual"}}}});
  ASSERT_TRUE(opened->resolved) << opened->rejected->dump();
  EXPECT_EQ((*opened->resolved)["revision"], 1);
  auto prepared = call(app_, "prepare_sql_transaction_statement", {{"request", {{"identity", id}}}});
  ASSERT_TRUE(prepared->resolved);
  EXPECT_EQ((*prepared->resolved)["pendingAction"], "begin");

  Json begun = control("begin");
  auto resolved = call(app_, "resolve_sql_transaction",
                       {{"request", {{"identity", id}, {"action", "begin"}, {"resolution", begun["resolution"]}}}});
  ASSERT_TRUE(resolved->resolved);
  EXPECT_EQ((*resolved->resolved)["status"], "inTransaction");

  auto failed = call(app_, "report_sql_transaction_statement_failure", {{"request", {{"identity", id}}}});
  ASSERT_TRUE(failed->resolved);
  EXPECT_EQ((*failed->resolved)["status"], "failedTransaction");
  auto commit = call(app_, "commit_sql_transaction", {{"request", {{"identity", id}}}});
  ASSERT_TRUE(commit->rejected);
  EXPECT_EQ(*commit->rejected, Json({{"code", "sql_transaction_invalid_state"},
                                     {"message", "That transaction control is not valid for the current "
                                                 "transaction state."}}));
  auto rollback = call(app_, "rollback_sql_transaction", {{"request", {{"identity", id}}}});
  ASSERT_TRUE(rollback->resolved);
  EXPECT_EQ((*rollback->resolved)["pendingAction"], "rollback");

  // Each remaining command reaches its operation.
  struct Reached {
    const char* command;
    Json request;
    const char* status;
  };
  const std::vector<Reached> reached = {
      {"revalidate_sql_transaction", {{"identity", id}, {"observation", "idle"}}, "idle"},
      {"set_sql_transaction_mode", {{"identity", id}, {"mode", "autoCommit"}}, "idle"},
      {"begin_sql_transaction", {{"identity", id}}, "idle"},
      {"mark_sql_transaction_disconnected", {{"identity", id}}, "disconnected"},
      {"get_sql_transaction_state", {{"identity", id}}, "disconnected"},
  };
  for (const Reached& r : reached) {
    auto answer = call(app_, r.command, {{"request", r.request}});
    ASSERT_TRUE(answer->resolved) << r.command << ": " << answer->rejected->dump();
    EXPECT_EQ((*answer->resolved)["status"], r.status) << r.command;
  }
  auto state = call(app_, "get_sql_transaction_state", {{"request", {{"identity", id}}}});
  EXPECT_EQ((*state->resolved)["mode"], "autoCommit");
  EXPECT_EQ((*state->resolved)["lastResolution"], "disconnected");

  // A request the table cannot read never reaches the manager.
  auto unreadable = call(app_, "revalidate_sql_transaction",
                         {{"request", {{"identity", id}, {"observation", "uncertain"}}}});
  ASSERT_TRUE(unreadable->rejected);
  EXPECT_TRUE(unreadable->rejected->is_string());
  auto missing = call(app_, "open_sql_transaction", {{"request", {{"mode", "manual"}}}});
  ASSERT_TRUE(missing->rejected);
  EXPECT_NE(missing->rejected->get<std::string>().find("missing field `identity`"), std::string::npos);
}

TEST_F(EditorTransactionCommands, released_editors_are_refused_afterwards_and_an_open_transaction_keeps_them) {
  control("begin");
  auto kept = call(app_, "release_sqlite_editors", {{"editorIds", {"e"}}});
  ASSERT_TRUE(kept->rejected);
  EXPECT_EQ((*kept->rejected)["message"],
            "A SQL editor has an open or unconfirmed transaction. Commit or roll back in that editor before closing "
            "it or changing the connection.");
  auto peeked = call(app_, "peek_editor_transaction", {{"request", {{"profileId", kProfile}, {"editorId", "e"}}}});
  ASSERT_TRUE(peeked->resolved || peeked->rejected);

  control("rollback");
  auto nothing = call(app_, "release_sqlite_editors", {{"editorIds", Json::array()}});
  ASSERT_TRUE(nothing->resolved);
  EXPECT_TRUE(nothing->resolved->is_null());
  EXPECT_TRUE(cts::run(manager_->peek_editor_session({kProfile, "e"})));

  auto released = call(app_, "release_sqlite_editors", {{"editorIds", {"e", "never-opened"}}});
  ASSERT_TRUE(released->resolved) << released->rejected->dump();
  EXPECT_TRUE(released->resolved->is_null());
  EXPECT_FALSE(cts::run(manager_->peek_editor_session({kProfile, "e"})));
  EXPECT_TRUE(editor_.main->closed.load());
  auto existing = cts::run(manager_->existing_editor_session({kProfile, "e"}));
  ASSERT_FALSE(existing.ok());
  EXPECT_EQ(existing.error().code(), CommandErrorCode::sql_transaction_disconnected);
}

// --- The outcome rules of the history and the journal ---------------------------------------

TEST(EditorTransactionOutcomes, history_and_journal_settle_only_what_ended) {
  using query_history::ControlOutcome;
  using write_journal::store::SettleOutcome;
  constexpr auto kIdle = SqlTransactionStatus::idle;
  constexpr auto kIn = SqlTransactionStatus::in_transaction;
  constexpr auto kFailed = SqlTransactionStatus::failed_transaction;
  constexpr auto kUncertain = SqlTransactionStatus::uncertain;
  constexpr auto kDisconnected = SqlTransactionStatus::disconnected;
  constexpr auto kConfirmed = SqlTransactionResolution::confirmed;
  constexpr auto kRefused = SqlTransactionResolution::failed;
  constexpr auto kUnsure = SqlTransactionResolution::uncertain;
  struct Case {
    SqlTransactionAction action;
    SqlTransactionResolution resolution;
    SqlTransactionStatus status;
    std::optional<ControlOutcome> history;
    std::optional<SettleOutcome> journal;
  };
  const std::vector<Case> cases = {
      {SqlTransactionAction::begin, kConfirmed, kIn, std::nullopt, std::nullopt},
      {SqlTransactionAction::begin, kUnsure, kDisconnected, std::nullopt, std::nullopt},
      {SqlTransactionAction::commit, kConfirmed, kIdle, ControlOutcome::committed, SettleOutcome::committed},
      {SqlTransactionAction::commit, kRefused, kIdle, ControlOutcome::rolled_back, SettleOutcome::rolled_back},
      {SqlTransactionAction::commit, kRefused, kFailed, std::nullopt, std::nullopt},
      {SqlTransactionAction::commit, kRefused, kIn, std::nullopt, std::nullopt},
      {SqlTransactionAction::commit, kUnsure, kDisconnected, ControlOutcome::unknown, SettleOutcome::unknown},
      {SqlTransactionAction::commit, kUnsure, kUncertain, ControlOutcome::unknown, SettleOutcome::unknown},
      {SqlTransactionAction::rollback, kConfirmed, kIdle, ControlOutcome::rolled_back, SettleOutcome::rolled_back},
      {SqlTransactionAction::rollback, kUnsure, kDisconnected, ControlOutcome::rolled_back,
       SettleOutcome::rolled_back},
      {SqlTransactionAction::rollback, kRefused, kFailed, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    contracts::SqlEditorTransactionSnapshot snapshot;
    snapshot.status = c.status;
    snapshot.resolution = c.resolution;
    const std::string context = json::write(c.action) + " " + json::write(snapshot);
    EXPECT_EQ(query_history::control_outcome(c.action, c.resolution, c.status), c.history) << context;
    EXPECT_EQ(capture_postgres::settle_outcome(c.action, snapshot), c.journal) << context;
  }
  EXPECT_EQ(capture_postgres::journal_failure_text("settle a transaction's writes", "disk full"),
            "Orvane could not settle a transaction's writes in the journal: disk full");
}

}  // namespace
}  // namespace orvane::commands
