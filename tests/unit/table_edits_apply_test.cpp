// Grid edits below the command: the history runs a batch leaves, their
// recording on a real store, the storage engines that roll back, command
// tags; the MySQL/MariaDB application over a scripted driver connection
// (no MySQL driver exists yet); the connection manager's checks before any
// database work and its engine hand-offs; and the SQLite application on
// real files.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection_test_support.hpp"
#include "contracts/table_edits.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/postgres_grid_edits.hpp"
#include "core/connections/table_edits_apply.hpp"
#include "core/mysql/grid_edits.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/query_history/table_edit_runs.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/grid_edits.hpp"
#include "journal_records_test_support.hpp"

namespace {

using namespace orvane;
using contracts::TableEditChangeKind;
using contracts::TableEditChangeSet;
using contracts::TableEditFailedChange;
using contracts::TableEditFailure;
using contracts::TableEditOutcome;
using contracts::TableEditOutcomeStatus;
using contracts::TableEditValue;
using connections::TableEditResult;
using connections::test_support::run;

contracts::TableRowIdentity key(std::string column, std::string value) {
  contracts::TableRowIdentity identity;
  identity.columns = {std::move(column)};
  identity.values = {std::move(value)};
  return identity;
}

contracts::TableEditRowChange update(std::string id, std::string column, std::optional<std::string> before,
                                     std::optional<std::string> after) {
  auto value = [](const std::optional<std::string>& text) {
    return text ? TableEditValue::text(*text) : TableEditValue::null();
  };
  return contracts::TableEditRowChange{key("id", std::move(id)),
                                       {contracts::TableEditCellChange{std::move(column), value(before), value(after)}}};
}

contracts::TableEditDelete removal(std::string id) { return contracts::TableEditDelete{key("id", std::move(id)), {}}; }

contracts::TableEditInsert insert(std::vector<std::pair<std::string, std::string>> values) {
  contracts::TableEditInsert row;
  for (auto& [column, text] : values) row.values.push_back({column, TableEditValue::text(text)});
  return row;
}

TableEditChangeSet change_set(std::string profile = "p1", std::string generation = "g1") {
  TableEditChangeSet changes;
  changes.pane_id = "pane-1";
  changes.profile_id = std::move(profile);
  changes.schema_name = "shop";
  changes.table_name = "items";
  changes.session_generation = std::move(generation);
  return changes;
}

// ---------------------------------------------------------------------------
// The history runs of a batch.

TEST(TableEditRuns, runs_follow_the_outcome_and_the_failed_change) {
  TableEditChangeSet changes = change_set();
  changes.rows = {update("1", "name", "a", "b"), update("2", "name", "c", "d")};
  changes.deletes = {removal("3")};
  changes.inserts = {insert({{"name", "x"}})};
  const std::vector<std::string> texts{"U1", "U2", "D1", "I1"};
  const TableEditResult committed = TableEditOutcome{4, TableEditOutcomeStatus::committed};
  auto failed_at = [](TableEditChangeKind kind, std::uint64_t index) -> TableEditResult {
    return fail(TableEditFailure{CommandErrorCode::table_edit_conflict, "x", TableEditFailedChange{kind, index}, 0});
  };
  const TableEditResult unnamed = fail(TableEditFailure{CommandErrorCode::connection_locked, "x", std::nullopt, 0});

  struct Case {
    const char* name;
    std::vector<std::string> texts;
    TableEditResult result;
    // "sql/status" per run, "-" for no text.
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"success, texts matched", texts, committed, {"U1/ok", "U2/ok", "D1/ok", "I1/ok"}},
      {"success, one text short", {"U1", "U2", "D1"}, committed, {"-/ok", "-/ok", "-/ok", "-/ok"}},
      {"second update failed", texts, failed_at(TableEditChangeKind::update, 1), {"U1/ok", "U2/failed"}},
      {"delete failed after both updates", texts, failed_at(TableEditChangeKind::delete_, 0),
       {"U1/ok", "U2/ok", "D1/failed"}},
      {"insert failed counts past updates and deletes", texts, failed_at(TableEditChangeKind::insert, 0),
       {"U1/ok", "U2/ok", "D1/ok", "I1/failed"}},
      {"failure without a change stands for the batch", texts, unnamed, {"-/failed"}},
      {"a change index out of range stands for the batch", texts, failed_at(TableEditChangeKind::insert, 5),
       {"-/failed"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<std::string> got;
    for (const auto& edit : query_history::table_edit_runs(changes, each.texts, each.result)) {
      EXPECT_EQ(edit.pane_id, "pane-1");
      EXPECT_EQ(edit.generation, "g1");
      got.push_back(edit.sql.value_or("-") + (edit.failed ? "/failed" : "/ok"));
    }
    EXPECT_EQ(got, each.expected);
  }
  EXPECT_TRUE(query_history::table_edit_runs(change_set(), {}, committed).empty());
  EXPECT_TRUE(query_history::table_edit_runs(change_set(), {}, unnamed).empty());
}

class TableEditHistoryStore : public profiles::test_support::FeatureRecordsStore {
 protected:
  Status<> record(const std::vector<query_history::TableEditRun>& runs) {
    auto guard = store_->lock();
    EXPECT_TRUE(guard.ok());
    return query_history::record_table_edit_runs(guard->connection(), store_->history_writes(), "p1", runs);
  }
  void set_privacy(const std::string& privacy_json) {
    exec("INSERT INTO application_settings(id, version, payload_json) VALUES (1, 1, '{\"privacy\":" + privacy_json +
         "}') ON CONFLICT(id) DO UPDATE SET payload_json = excluded.payload_json");
  }
};

TEST_F(TableEditHistoryStore, runs_are_written_finished_with_redacted_text_under_the_privacy_settings) {
  const std::vector<query_history::TableEditRun> runs = {
      {"pane-1", "g1", std::string("UPDATE items SET name = 'b'"), false},
      {"pane-1", "g1", std::string("ALTER ROLE app PASSWORD 'hunter2'"), true},
      {"pane-1", "g1", std::nullopt, true},
  };
  ASSERT_TRUE(record(runs).ok());
  EXPECT_EQ(profiles::test_support::rows(*store_,
                 "SELECT status || '|' || editor_id || '|' || generation || '|' || statement_count || '|' || completed "
                 "|| '|' || failed || '|' || (finished_at IS NOT NULL) || '|' || coalesce(sql_text, '-') FROM "
                 "query_run_history ORDER BY rowid"),
            (std::vector<std::string>{"completed|pane-1|g1|1|1|0|1|UPDATE items SET name = 'b'",
                                      "failed|pane-1|g1|1|0|1|1|" +
                                          value("SELECT sql_text FROM query_run_history WHERE rowid = 2"),
                                      "failed|pane-1|g1|1|0|1|1|-"}));
  EXPECT_EQ(value("SELECT instr(sql_text, 'hunter2') FROM query_run_history WHERE rowid = 2"), "0");

  exec("DELETE FROM query_run_history");
  set_privacy(R"({"keepUnsuccessfulRuns":false})");
  ASSERT_TRUE(record(runs).ok());
  EXPECT_EQ(value("SELECT group_concat(status) FROM query_run_history"), "completed");

  exec("DELETE FROM query_run_history");
  set_privacy(R"({"queryHistory":false})");
  ASSERT_TRUE(record(runs).ok());
  EXPECT_EQ(value("SELECT count(*) FROM query_run_history"), "0");
}

// ---------------------------------------------------------------------------
// Small rules.

TEST(TableEditRules, storage_engines_that_roll_back) {
  for (const char* engine : {"InnoDB", "innodb", "NDB", "ndbcluster", "TokuDB", "RocksDB"}) {
    EXPECT_TRUE(mysql::rolls_back(engine)) << engine;
  }
  for (const char* engine : {"MyISAM", "MEMORY", "Aria", "", "innodb ", "CSV"}) {
    EXPECT_FALSE(mysql::rolls_back(engine)) << engine;
  }
}

TEST(TableEditRules, command_tags_give_their_row_counts) {
  EXPECT_EQ(connections::command_tag_rows("UPDATE 1"), 1u);
  EXPECT_EQ(connections::command_tag_rows("DELETE 0"), 0u);
  EXPECT_EQ(connections::command_tag_rows("INSERT 0 3"), 3u);
  EXPECT_EQ(connections::command_tag_rows("UPDATE 18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(connections::command_tag_rows("UPDATE 18446744073709551616"), std::nullopt);
  EXPECT_EQ(connections::command_tag_rows("BEGIN"), std::nullopt);
  EXPECT_EQ(connections::command_tag_rows(""), std::nullopt);
  EXPECT_EQ(connections::command_tag_rows("UPDATE "), std::nullopt);
}

// ---------------------------------------------------------------------------
// MySQL/MariaDB over a scripted connection.

class ScriptedMysql : public connections::DriverConnection, public mysql::EditConnection {
 public:
  using Rows = Result<std::vector<mysql::EditRow>, mysql::DriverError>;
  using Report = Result<mysql::StatementReport, mysql::DriverError>;

  Rows columns = std::vector<mysql::EditRow>{{std::string("id"), std::string("int")},
                                             {std::string("name"), std::string("varchar")}};
  Rows kind = std::vector<mysql::EditRow>{{std::string("BASE TABLE")}};
  Rows engine = std::vector<mysql::EditRow>{{std::string("InnoDB")}};
  // The table's unique keys: the primary key over id.
  Rows keys = std::vector<mysql::EditRow>{{std::string("PRIMARY"), std::string("id"), std::nullopt}};
  // The reports of the change statements, in order; an empty queue reports
  // one affected row.
  std::deque<Report> reports;
  bool commit_fails = false;
  // Every statement sent, in order ("text:" for text-protocol ones).
  std::vector<std::string> sent;
  std::vector<std::vector<mysql::EditParam>> params;

  runtime::Task<Result<std::vector<mysql::EditRow>, mysql::DriverError>> query(
      std::string sql, std::vector<mysql::EditParam> values) override {
    sent.push_back(sql);
    params.push_back(values);
    if (sql == mysql::kEditColumnsSql) co_return columns;
    if (sql == mysql::kTableKindSql) co_return kind;
    if (sql == mysql::kTableEngineSql) co_return engine;
    if (sql == mysql::kTableKeysSql) co_return keys;
    co_return fail(mysql::DriverError{std::nullopt, "unexpected read"});
  }
  runtime::Task<Result<mysql::StatementReport, mysql::DriverError>> execute(
      std::string sql, std::vector<mysql::EditParam> values) override {
    sent.push_back(sql);
    params.push_back(values);
    if (reports.empty()) co_return mysql::StatementReport{1, std::nullopt};
    Report next = std::move(reports.front());
    reports.pop_front();
    co_return next;
  }
  runtime::Task<Status<mysql::DriverError>> execute_text(std::string sql) override {
    sent.push_back("text:" + sql);
    if (sql == "COMMIT" && commit_fails) co_return fail(mysql::DriverError{std::nullopt, "lost"});
    co_return ok();
  }

  // The statements sent after the four reads (columns, kind, engine, keys),
  // by their first word.
  std::vector<std::string> writes() const {
    std::vector<std::string> words;
    for (std::size_t index = 4; index < sent.size(); ++index) {
      const std::string& sql = sent[index];
      words.push_back(sql.substr(0, sql.find(' ')));
    }
    return words;
  }
};

mysql::DriverError server_error(std::uint32_t number, std::string message) {
  return mysql::DriverError{mysql::DriverError::Server{number, std::move(message)}, "server error"};
}

TableEditResult apply_mysql(ScriptedMysql& connection, const TableEditChangeSet& changes) {
  capture_grid::Capture::Slot capture;
  return run(mysql::apply_table_edits(connection, connections::MysqlFlavour::mariadb, changes, capture));
}

TEST(MysqlGridEdits, reads_that_end_the_edit_before_anything_is_written) {
  struct Case {
    const char* name;
    std::function<void(ScriptedMysql&)> script;
    CommandErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"columns read fails", [](ScriptedMysql& c) { c.columns = fail(server_error(1142, "denied")); },
       CommandErrorCode::table_edit_permission_denied, "The connection does not have permission to update this table."},
      {"no column rows (an unseen table)", [](ScriptedMysql& c) { c.columns = std::vector<mysql::EditRow>{}; },
       CommandErrorCode::table_not_found, "This table is no longer available."},
      {"kind read fails", [](ScriptedMysql& c) { c.kind = fail(server_error(1142, "denied")); },
       CommandErrorCode::table_edit_permission_denied, "The connection does not have permission to update this table."},
      {"a view", [](ScriptedMysql& c) { c.kind = std::vector<mysql::EditRow>{{std::string("VIEW")}}; },
       CommandErrorCode::table_edit_permission_denied, "Views are read-only here; no rows were changed."},
      {"a system view", [](ScriptedMysql& c) { c.kind = std::vector<mysql::EditRow>{{std::string("SYSTEM VIEW")}}; },
       CommandErrorCode::table_edit_permission_denied, "Views are read-only here; no rows were changed."},
      {"keys read fails", [](ScriptedMysql& c) { c.keys = fail(server_error(1142, "denied")); },
       CommandErrorCode::table_edit_permission_denied, "The connection does not have permission to update this table."},
      {"rows named by a column that is not the table's key",
       [](ScriptedMysql& c) {
         c.keys = std::vector<mysql::EditRow>{{std::string("PRIMARY"), std::string("id"), std::string("4")},
                                              {std::string("by_name"), std::string("name"), std::nullopt}};
       },
       CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."},
      {"a table without a key",
       [](ScriptedMysql& c) { c.keys = std::vector<mysql::EditRow>{}; },
       CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."},
      {"a delete its builder refuses (identity without values)",
       [](ScriptedMysql&) {}, CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    ScriptedMysql connection;
    each.script(connection);
    TableEditChangeSet changes = change_set();
    changes.rows = {update("1", "name", "a", "b")};
    changes.deletes = {removal("2")};
    if (std::string(each.name).starts_with("a delete")) changes.deletes[0].identity.values.clear();
    auto result = apply_mysql(connection, changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, each.code);
    EXPECT_EQ(result.error().message, each.message);
    EXPECT_EQ(result.error().failed_change, std::nullopt);
    for (const auto& sql : connection.sent) EXPECT_TRUE(sql.find("TRANSACTION") == std::string::npos) << sql;
  }
}

TEST(MysqlGridEdits, the_reads_name_the_table_and_a_missing_kind_row_still_edits) {
  ScriptedMysql connection;
  connection.kind = std::vector<mysql::EditRow>{};
  connection.engine = fail(server_error(1142, "denied"));  // silent
  TableEditChangeSet changes = change_set();
  changes.rows = {update("1", "name", "a", "b")};
  changes.deletes = {removal("2")};
  changes.inserts = {insert({{"name", "c"}})};
  auto result = apply_mysql(connection, changes);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, (TableEditOutcome{3, TableEditOutcomeStatus::committed}));
  EXPECT_EQ(connection.sent[1], "\nSELECT TABLE_TYPE\nFROM information_schema.TABLES\nWHERE TABLE_SCHEMA = ?\n  AND "
                                "TABLE_NAME = ?\n");
  for (std::size_t read = 0; read < 4; ++read) {
    EXPECT_EQ(connection.params[read], (std::vector<mysql::EditParam>{"shop", "items"}));
  }
  // Updates, deletes, inserts, whatever order the user made them in.
  EXPECT_EQ(connection.writes(),
            (std::vector<std::string>{"text:START", "UPDATE", "DELETE", "INSERT", "text:COMMIT"}));
}

TEST(MysqlGridEdits, counts_decide_conflicts_and_kept_changes_on_engines_that_cannot_roll_back) {
  const std::string kept = "One change in this batch";
  struct Case {
    const char* name;
    const char* engine;
    std::vector<std::optional<std::uint64_t>> update_counts;
    std::uint32_t kept_changes;
    std::uint64_t failed_index;
  };
  const std::vector<Case> cases = {
      {"MyISAM, second update matched nothing", "MyISAM", {1, 0}, 1, 1},
      {"InnoDB in any case, same batch", "INNODB", {1, 0}, 0, 1},
      {"MyISAM, first update matched two rows", "MyISAM", {2}, 1, 0},
      {"MyISAM, no count reported", "MyISAM", {1, std::nullopt}, 1, 1},
      {"unreadable engine counts as rolling back", "", {1, 0}, 0, 1},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    ScriptedMysql connection;
    if (*each.engine) {
      connection.engine = std::vector<mysql::EditRow>{{std::string(each.engine)}};
    } else {
      connection.engine = std::vector<mysql::EditRow>{{std::nullopt}};
    }
    for (const auto& count : each.update_counts) connection.reports.push_back(mysql::StatementReport{count, std::nullopt});
    TableEditChangeSet changes = change_set();
    changes.rows = {update("7", "name", "a", "b"), update("8", "name", "c", "d")};
    auto result = apply_mysql(connection, changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, CommandErrorCode::table_edit_conflict);
    EXPECT_EQ(result.error().failed_change, (TableEditFailedChange{TableEditChangeKind::update, each.failed_index}));
    EXPECT_EQ(result.error().kept_changes, each.kept_changes);
    const bool says_kept = result.error().message.find(kept) != std::string::npos;
    EXPECT_EQ(says_kept, each.kept_changes == 1) << result.error().message;
    if (each.kept_changes) {
      EXPECT_NE(result.error().message.find("MyISAM"), std::string::npos);
    }
    EXPECT_EQ(connection.sent.back(), "text:ROLLBACK");
  }
}

TEST(MysqlGridEdits, statement_errors_inserts_and_commit_failures) {
  {
    SCOPED_TRACE("a refused insert rolls the update back and carries the server's text");
    ScriptedMysql connection;
    connection.reports = {mysql::StatementReport{1, std::nullopt},
                          fail(server_error(1062, "Duplicate entry '1' for key 'PRIMARY'"))};
    TableEditChangeSet changes = change_set();
    changes.rows = {update("1", "name", "a", "b")};
    changes.inserts = {insert({{"id", "1"}})};
    auto result = apply_mysql(connection, changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, CommandErrorCode::table_edit_constraint_failed);
    EXPECT_TRUE(result.error().message.starts_with("The database rejected one or more table edits."));
    EXPECT_NE(result.error().message.find("Duplicate entry"), std::string::npos);
    EXPECT_EQ(result.error().failed_change, (TableEditFailedChange{TableEditChangeKind::insert, 0}));
    EXPECT_EQ(connection.sent.back(), "text:ROLLBACK");
  }
  {
    SCOPED_TRACE("an insert reported with 0 rows counts 1; a failing COMMIT is uncertain");
    ScriptedMysql connection;
    connection.reports = {mysql::StatementReport{0, 42}};
    connection.commit_fails = true;
    TableEditChangeSet changes = change_set();
    changes.inserts = {insert({{"name", "x"}})};
    auto result = apply_mysql(connection, changes);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, (TableEditOutcome{1, TableEditOutcomeStatus::uncertain}));
  }
  {
    SCOPED_TRACE("START TRANSACTION refused");
    struct Refusing : ScriptedMysql {
      runtime::Task<Status<mysql::DriverError>> execute_text(std::string sql) override {
        sent.push_back("text:" + sql);
        co_return fail(server_error(1792, "read only"));
      }
    } connection;
    TableEditChangeSet changes = change_set();
    changes.rows = {update("1", "name", "a", "b")};
    auto result = apply_mysql(connection, changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, CommandErrorCode::table_edit_permission_denied);
    EXPECT_EQ(connection.writes(), std::vector<std::string>{"text:START"});
  }
}

TEST(MysqlGridEdits, the_session_checks_read_only_then_generation_then_its_driver) {
  auto scripted = std::make_shared<ScriptedMysql>();
  TableEditChangeSet changes = change_set("p1", "gen-a");
  changes.rows = {update("1", "name", "a", "b")};
  capture_grid::Capture::Slot capture;

  connections::LiveMysqlSession locked("other", scripted, true, true);
  auto refused = run(locked.apply_table_edits_journaled(changes, capture));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, CommandErrorCode::connection_locked);

  connections::LiveMysqlSession stale("other", scripted, false, true);
  auto changed = run(stale.apply_table_edits_journaled(changes, capture));
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().code, CommandErrorCode::table_edit_schema_changed);
  EXPECT_TRUE(scripted->sent.empty());

  connections::LiveMysqlSession plain("gen-a", std::make_shared<connections::DriverConnection>(), false, true);
  auto no_driver = run(plain.apply_table_edits_journaled(changes, capture));
  ASSERT_FALSE(no_driver.ok());
  EXPECT_EQ(no_driver.error().code, CommandErrorCode::connection_unavailable);

  connections::LiveMysqlSession closed("gen-a", scripted, false, true);
  closed.closed = true;
  auto gone = run(closed.apply_table_edits_journaled(changes, capture));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, CommandErrorCode::connection_session_not_found);

  connections::LiveMysqlSession current("gen-a", scripted, false, true);
  auto applied = run(current.apply_table_edits_journaled(changes, capture));
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(applied->rows_affected, 1u);
}

// ---------------------------------------------------------------------------
// The connection manager's checks and hand-offs.

std::shared_ptr<const profiles::SavedProfile> profile(const std::string& id, bool locked = false,
                                                      std::string engine = "postgresql") {
  auto saved = std::make_shared<profiles::SavedProfile>();
  saved->id = id;
  saved->engine = std::move(engine);
  saved->locked = locked;
  return saved;
}

TableEditResult apply_through(connections::ConnectionManager& manager, TableEditChangeSet changes,
                              std::shared_ptr<const profiles::SavedProfile> saved) {
  contracts::ApplyTableEditsRequest request;
  request.changes = std::move(changes);
  capture_grid::Capture::Slot capture;
  return run(manager.apply_table_edits_journaled(request, std::move(saved), capture));
}

TEST(GridEditDispatch, checks_before_any_session_is_used) {
  connections::ConnectionManager manager;
  auto scripted = std::make_shared<ScriptedMysql>();
  connections::PreparedMysqlConnection prepared;
  prepared.connection = scripted;
  run(manager.register_mysql_prepared(std::move(prepared), "p1"));
  auto session = run(manager.mysql_session("p1"));
  ASSERT_TRUE(session);

  TableEditChangeSet good = change_set("p1", session->generation);
  good.rows = {update("1", "name", "a", "b")};
  TableEditChangeSet empty = change_set("p1", session->generation);
  TableEditChangeSet blank = good;
  blank.session_generation = " \t ";
  TableEditChangeSet stale = good;
  stale.session_generation = "another";
  TableEditChangeSet elsewhere = good;
  elsewhere.profile_id = "p2";

  struct Case {
    const char* name;
    TableEditChangeSet changes;
    std::shared_ptr<const profiles::SavedProfile> saved;
    CommandErrorCode code;
  };
  const std::vector<Case> cases = {
      {"locked profile, session open", good, profile("p1", true), CommandErrorCode::connection_locked},
      {"change set of another profile", elsewhere, profile("p1"), CommandErrorCode::connection_locked},
      {"no change", empty, profile("p1"), CommandErrorCode::table_edit_invalid_value},
      {"generation of spaces", blank, profile("p1"), CommandErrorCode::table_edit_invalid_value},
      {"stale generation", stale, profile("p1"), CommandErrorCode::table_edit_schema_changed},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto result = apply_through(manager, each.changes, each.saved);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, each.code);
    EXPECT_EQ(result.error().failed_change, std::nullopt);
    EXPECT_EQ(result.error().kept_changes, 0u);
  }
  EXPECT_TRUE(scripted->sent.empty());

  auto applied = apply_through(manager, good, profile("p1"));
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(scripted->writes(), (std::vector<std::string>{"text:START", "UPDATE", "text:COMMIT"}));

  // No session of any engine.
  TableEditChangeSet lonely = change_set("p3", "g");
  lonely.rows = {update("1", "name", "a", "b")};
  auto missing = apply_through(manager, lonely, profile("p3"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, CommandErrorCode::connection_session_not_found);
  EXPECT_EQ(missing.error().message, "This database session is no longer available.");
}

TEST(GridEditDispatch, sql_server_checks_read_only_before_the_generation_and_then_refuses) {
  connections::ConnectionManager manager;
  connections::PreparedSqlServerConnection locked;
  locked.connection = std::make_shared<connections::DriverConnection>();
  locked.read_only = true;
  run(manager.register_sqlserver_prepared(std::move(locked), "ro"));
  connections::PreparedSqlServerConnection open;
  open.connection = std::make_shared<connections::DriverConnection>();
  run(manager.register_sqlserver_prepared(std::move(open), "rw"));

  TableEditChangeSet stale = change_set("ro", "stale");
  stale.rows = {update("1", "name", "a", "b")};
  auto read_only = apply_through(manager, stale, profile("ro", false, "sqlserver"));
  ASSERT_FALSE(read_only.ok());
  EXPECT_EQ(read_only.error().code, CommandErrorCode::connection_locked);

  stale.profile_id = "rw";
  auto changed = apply_through(manager, stale, profile("rw", false, "sqlserver"));
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().code, CommandErrorCode::table_edit_schema_changed);

  auto session = run(manager.sqlserver_session("rw"));
  ASSERT_TRUE(session);
  stale.session_generation = session->generation;
  auto refused = apply_through(manager, stale, profile("rw", false, "sqlserver"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, CommandErrorCode::sql_unsupported_engine);
}

// ---------------------------------------------------------------------------
// SQLite on real files.

class SqliteGridEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("orvane-grid-edits-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = folder_ / "shop.db";
    exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL);"
         "INSERT INTO items VALUES (7, 'seven', 1.5), (8, 'eight', NULL), (9, 'nine', 2);"
         "CREATE VIEW cheap AS SELECT * FROM items WHERE price < 2;");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void exec(const std::string& sql) {
    auto connection = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->exec(sql).ok());
  }
  std::string table() {
    auto connection = sqlite::Connection::open(path_, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(connection.ok());
    auto text = connection->query_text(
        "SELECT group_concat(id || ':' || name || ':' || coalesce(price, 'null'), ' ') FROM (SELECT * FROM items "
        "ORDER BY id)");
    EXPECT_TRUE(text.ok());
    return text.ok() ? text->value_or("") : "";
  }
  TableEditChangeSet main_items() {
    TableEditChangeSet changes = change_set("file", "g");
    changes.schema_name = "main";
    return changes;
  }
  TableEditResult apply(const TableEditChangeSet& changes) {
    return sqlite::apply_table_edits_sqlite_journaled(path_, changes, std::nullopt).result;
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

TEST_F(SqliteGridEdits, a_batch_commits_updates_deletes_and_inserts_with_null_guards) {
  TableEditChangeSet changes = main_items();
  changes.rows = {update("8", "price", std::nullopt, "3.25"), update("7", "name", "seven", "SEVEN")};
  changes.deletes = {removal("9")};
  // Deletes run before inserts: the freed key can be taken again.
  changes.inserts = {insert({{"id", "9"}, {"name", "new nine"}}), contracts::TableEditInsert{}};
  changes.inserts[1].values = {{"name", TableEditValue::text("defaults")}};
  auto result = apply(changes);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, (TableEditOutcome{5, TableEditOutcomeStatus::committed}));
  EXPECT_EQ(table(), "7:SEVEN:1.5 8:eight:3.25 9:new nine:null 10:defaults:null");
}

TEST_F(SqliteGridEdits, a_failure_rolls_the_whole_batch_back_and_names_the_change) {
  {
    SCOPED_TRACE("stale guard on the second update");
    TableEditChangeSet changes = main_items();
    changes.rows = {update("7", "name", "seven", "x"), update("8", "name", "not what it holds", "y")};
    auto result = apply(changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, CommandErrorCode::table_edit_conflict);
    EXPECT_EQ(result.error().failed_change, (TableEditFailedChange{TableEditChangeKind::update, 1}));
    EXPECT_NE(result.error().message.find("id = 8"), std::string::npos) << result.error().message;
  }
  {
    SCOPED_TRACE("an update and a duplicate-key insert");
    TableEditChangeSet changes = main_items();
    changes.rows = {update("7", "name", "seven", "x")};
    changes.inserts = {insert({{"id", "8"}, {"name", "again"}})};
    auto result = apply(changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, CommandErrorCode::table_edit_constraint_failed);
    EXPECT_TRUE(result.error().message.starts_with("The database rejected one or more table edits. "));
    EXPECT_EQ(result.error().failed_change, (TableEditFailedChange{TableEditChangeKind::insert, 0}));
  }
  {
    SCOPED_TRACE("a deleted row");
    TableEditChangeSet changes = main_items();
    changes.deletes = {removal("9"), removal("40")};
    auto result = apply(changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, CommandErrorCode::table_edit_conflict);
    EXPECT_EQ(result.error().failed_change, (TableEditFailedChange{TableEditChangeKind::delete_, 1}));
  }
  EXPECT_EQ(table(), "7:seven:1.5 8:eight:null 9:nine:2.0");
}

TEST_F(SqliteGridEdits, refusals_before_the_transaction) {
  struct Case {
    const char* name;
    std::string schema;
    std::string table;
    CommandErrorCode code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a view", "main", "cheap", CommandErrorCode::table_edit_permission_denied,
       "Views are read-only here; no rows were changed."},
      {"another schema", "temp", "items", CommandErrorCode::table_edit_invalid_value,
       "One or more table edits are invalid."},
      {"main in another letter case", "Main", "items", CommandErrorCode::table_edit_invalid_value,
       "One or more table edits are invalid."},
      {"no such table", "main", "gone", CommandErrorCode::table_not_found,
       "This SQLite table is no longer available."},
      {"a hostile name", "main", "items\"; DROP TABLE items; --", CommandErrorCode::table_not_found,
       "This SQLite table is no longer available."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TableEditChangeSet changes = main_items();
    changes.schema_name = each.schema;
    changes.table_name = each.table;
    changes.rows = {update("7", "name", "seven", "x")};
    auto result = apply(changes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, each.code);
    EXPECT_EQ(result.error().message, each.message);
  }
  auto missing = sqlite::apply_table_edits_sqlite_journaled(folder_ / "absent.db", main_items(), std::nullopt);
  ASSERT_FALSE(missing.result.ok());
  EXPECT_EQ(missing.result.error().code, CommandErrorCode::connection_unavailable);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "absent.db"));
  EXPECT_EQ(table(), "7:seven:1.5 8:eight:null 9:nine:2.0");
}

TEST_F(SqliteGridEdits, the_session_hand_off_checks_read_only_and_generation) {
  connections::ConnectionManager manager;
  connections::PreparedSqliteConnection prepared;
  prepared.path = path_;
  run(manager.register_sqlite_prepared(std::move(prepared), "file"));
  auto session = run(manager.sqlite_session("file"));
  ASSERT_TRUE(session);

  TableEditChangeSet changes = main_items();
  changes.session_generation = session->generation;
  changes.rows = {update("7", "name", "seven", "from the grid")};
  auto applied = apply_through(manager, changes, profile("file", false, "sqlite"));
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(applied->rows_affected, 1u);
  EXPECT_EQ(table(), "7:from the grid:1.5 8:eight:null 9:nine:2.0");

  changes.session_generation = "stale";
  auto stale = apply_through(manager, changes, profile("file", false, "sqlite"));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().code, CommandErrorCode::table_edit_schema_changed);

  connections::LiveSqliteSession read_only{"g", path_, true};
  capture_grid::Capture::Slot capture;
  changes.session_generation = "g";
  auto locked = run(read_only.apply_table_edits_journaled(changes, capture));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code, CommandErrorCode::connection_locked);
}

}  // namespace
