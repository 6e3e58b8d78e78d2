// Preparing SQL runs without a server: the request and plan records, the
// COPY check, the statement timeout, the lock forecasts, the splitters not
// built yet, the refusals that come before (or instead of) any server work,
// and the plans the connection manager drops with their sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "contracts/sql_prepare.hpp"
#include "contracts/sql_run.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sql_prepare.hpp"
#include "core/json/codec.hpp"
#include "core/lock_forecast/forecast.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/sql_statements/engine_splitters.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace orvane::connections {
namespace {

using namespace std::chrono_literals;
using test_support::run;

TEST(SqlPrepareRecords, prepare_request_reads_its_required_and_optional_keys) {
  auto full = json::read_text<contracts::PrepareSqlRequest>(
      R"({"editorId":"e","profileId":"p","sql":"SELECT 1","scope":"currentStatement","cursorOffset":3,)"
      R"("defaultSchema":"","statementTimeoutMs":1500,"ddlLockTimeoutMs":null,"other":true})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->scope, SqlExecutionScope::current_statement);
  EXPECT_EQ(full->cursor_offset, 3u);
  EXPECT_EQ(full->default_schema, "");
  EXPECT_EQ(full->statement_timeout_ms, 1500u);
  EXPECT_FALSE(full->ddl_lock_timeout_ms);

  auto no_cursor = json::read_text<contracts::PrepareSqlRequest>(
      R"({"editorId":"e","profileId":"p","sql":"SELECT 1","scope":"script"})");
  ASSERT_TRUE(no_cursor.ok()) << no_cursor.error();
  EXPECT_FALSE(no_cursor->cursor_offset);

  auto as_array = json::read_text<contracts::PrepareSqlRequest>(R"(["e","p","SELECT 1","selection",null,null,0,5])");
  ASSERT_TRUE(as_array.ok()) << as_array.error();
  EXPECT_EQ(as_array->ddl_lock_timeout_ms, 5u);

  struct Refused {
    const char* text;
    const char* complaint;
  };
  const std::vector<Refused> refused = {
      {R"({"editorId":"e","profileId":"p","sql":"SELECT 1"})", "missing field `scope`"},
      {R"({"editorId":"e","profileId":"p","sql":"x","scope":"script","sql":"y"})", "duplicate field `sql`"},
      {R"({"editorId":"e","profileId":"p","sql":"x","scope":"all"})", "unknown variant `all`"},
      {R"({"editorId":"e","profileId":"p","sql":"x","scope":"script","cursorOffset":-1})", "invalid value"},
      {R"(["e","p","x","script"])", "invalid length 4, expected struct PrepareSqlRequest with 8 elements"},
      {R"("e")", "expected struct PrepareSqlRequest"},
  };
  for (const auto& item : refused) {
    auto read = json::read_text<contracts::PrepareSqlRequest>(item.text);
    ASSERT_FALSE(read.ok()) << item.text;
    EXPECT_NE(read.error().find(item.complaint), std::string::npos) << item.text << " -> " << read.error();
  }
}

TEST(SqlPrepareRecords, plan_leaves_out_an_empty_parameter_list_and_forecast) {
  contracts::PreparedSqlPlan plan;
  plan.plan_id = "id";
  plan.editor_id = "e";
  plan.profile_id = "p";
  contracts::PreparedSqlStatement statement;
  statement.statement_id = "s";
  statement.start_offset = 0;
  statement.end_offset = 8;
  statement.safety = SqlSafetyLevel::read_only;
  statement.reason = "Reads data.";
  statement.statement_class = SqlStatementClass::dml;
  plan.statements.push_back(statement);
  EXPECT_EQ(json::write(plan),
            R"({"planId":"id","editorId":"e","profileId":"p","statements":[{"statementId":"s","startOffset":0,)"
            R"("endOffset":8,"safety":"readOnly","reason":"Reads data.","statementClass":"dml"}],)"
            R"("requiresConfirmation":false})");

  plan.requires_confirmation = true;
  plan.parameters = std::vector<SqlParameterInfo>{{"id", ":id", std::string("integer"), true}};
  EXPECT_EQ(json::write(plan).substr(json::write(plan).find("\"requiresConfirmation\"")),
            R"("requiresConfirmation":true,"parameters":[{"key":"id","label":":id","typeName":"integer",)"
            R"("numeric":true}]})");
}

TEST(SqlPrepareCopy, only_copies_through_the_client_are_found) {
  struct Case {
    const char* sql;
    bool client_copy;
  };
  const std::vector<Case> cases = {
      {"COPY t FROM STDIN", true},
      {"copy t (a, b) from stdin with (format csv)", true},
      {"COPY (SELECT 1) TO STDOUT", true},
      {"-- lead\n  COPY t TO STDOUT", true},
      {"/* a */ /* b */ COPY t FROM STDIN", true},
      {"COPY t FROM '/tmp/data.csv'", false},
      {"COPY t TO '/tmp/out.csv'", false},
      {"COPY t FROM PROGRAM 'cat /tmp/x'", false},
      {"COPY t FROM STDIN WITH (nonsense", false},  // the parser rejects it
      {"SELECT 'COPY t FROM STDIN'", false},
      {"INSERT INTO copy_log VALUES ('stdin')", false},
      {"", false},
  };
  for (const auto& item : cases) EXPECT_EQ(is_client_copy(item.sql), item.client_copy) << item.sql;
}

TEST(SqlPrepareCopy, statements_too_long_to_parse_are_still_checked) {
  std::string deep = "COPY (SELECT 1";
  for (int term = 0; term < 6000; ++term) deep += "+1";
  EXPECT_TRUE(is_client_copy(deep + ") TO STDOUT"));
  EXPECT_FALSE(is_client_copy(deep + ") TO '/tmp/out'"));
  // FROM inside the parenthesised query is not the COPY's own.
  std::string inner = "COPY (SELECT 1 FROM stdin WHERE 1 = 1";
  for (int term = 0; term < 6000; ++term) inner += "+1";
  EXPECT_FALSE(is_client_copy(inner + ") TO '/tmp/out'"));
}

TEST(SqlPrepareTimeout, milliseconds_become_a_duration_or_none) {
  EXPECT_FALSE(statement_timeout_of(std::nullopt));
  EXPECT_FALSE(statement_timeout_of(0));
  EXPECT_EQ(statement_timeout_of(1500), std::chrono::nanoseconds(1'500'000'000));
  EXPECT_EQ(statement_timeout_of(1), 1ms);
  // A huge limit is kept at the largest the server takes, never wrapped
  // negative, so the run's deadline (now + limit) cannot overflow either.
  auto huge = statement_timeout_of(UINT64_MAX);
  ASSERT_TRUE(huge);
  EXPECT_EQ(*huge, std::chrono::milliseconds(2147483647));
  EXPECT_EQ(statement_timeout_of(2147483648), huge);
}

profiles::SavedProfile profile_of(std::string engine, bool locked = false) {
  profiles::SavedProfile profile;
  profile.id = "p";
  profile.engine = std::move(engine);
  profile.locked = locked;
  return profile;
}

TEST(SqlPrepareForecasts, one_entry_per_statement_and_none_yet) {
  auto split = split_sql_statements("SELECT 1; ALTER TABLE t ADD COLUMN c int; DROP TABLE u");
  ASSERT_TRUE(split.ok());
  for (const char* engine : {"postgresql", "mysql", "sqlite", "sqlserver", "duckdb", "oracle"}) {
    auto forecasts = lock_forecast::statement_forecasts(profile_of(engine), *split);
    ASSERT_EQ(forecasts.size(), 3u) << engine;
    for (const auto& forecast : forecasts) EXPECT_FALSE(forecast) << engine;
  }
  EXPECT_TRUE(lock_forecast::statement_forecasts(profile_of("postgresql"), {}).empty());
}

TEST(SqlPrepareSplitters, engines_without_a_splitter_refuse_naming_the_engine) {
  struct Case {
    Result<std::vector<PreparedSqlInternalStatement>> split;
    const char* engine;
  };
  const std::vector<Case> cases = {
      {sqlserver_sql_parser::split("SELECT 1"), "SQL Server"},
  };
  for (const auto& item : cases) {
    ASSERT_FALSE(item.split.ok()) << item.engine;
    EXPECT_EQ(item.split.error().code(), CommandErrorCode::sql_unsupported_engine);
    EXPECT_NE(item.split.error().message().find(item.engine), std::string::npos) << item.split.error().message();
  }
}

contracts::PrepareSqlRequest request_of(std::string editor_id, std::string sql) {
  contracts::PrepareSqlRequest request;
  request.editor_id = std::move(editor_id);
  request.profile_id = "p";
  request.sql = std::move(sql);
  request.scope = SqlExecutionScope::script;
  return request;
}

Result<contracts::PreparedSqlPlan> prepare(ConnectionManager& manager, profiles::SavedProfile profile,
                                           contracts::PrepareSqlRequest request) {
  auto shared = std::make_shared<const profiles::SavedProfile>(std::move(profile));
  return run(prepare_sql(manager, std::move(shared), std::move(request), 1s));
}

TEST(SqlPrepareRefusals, early_refusals_touch_no_session_and_store_nothing) {
  struct Case {
    std::string engine;
    std::string editor_id;
    std::string sql;
    CommandErrorCode code;
    std::string message;
  };
  const std::string scope = "Choose a complete SQL statement or script to run.";
  const std::vector<Case> cases = {
      {"oracle", "e", "SELECT 1", CommandErrorCode::sql_unsupported_engine,
       "This database engine doesn't support this."},
      {"", "e", "SELECT 1", CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."},
      // The engine check comes first, even for empty text.
      {"oracle", "e", "   ", CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."},
      {"postgresql", "e", "   \n\t", CommandErrorCode::sql_invalid_scope, scope},
      {"postgresql", "e", "\xE3\x80\x80", CommandErrorCode::sql_invalid_scope, scope},  // ideographic space
      {"postgresql", " \xC2\xA0", "SELECT 1", CommandErrorCode::sql_invalid_scope, scope},
      {"sqlite", "", "SELECT 1", CommandErrorCode::sql_invalid_scope, scope},
  };
  ConnectionManager manager;
  for (const auto& item : cases) {
    auto prepared = prepare(manager, profile_of(item.engine), request_of(item.editor_id, item.sql));
    ASSERT_FALSE(prepared.ok()) << item.engine << " " << item.sql;
    EXPECT_EQ(prepared.error().code(), item.code) << item.sql;
    EXPECT_EQ(prepared.error().message(), item.message) << item.sql;
  }
  EXPECT_EQ(run(manager.prepared_sql_count()), 0u);
  // No editor session was opened for any of them.
  auto existing = run(manager.existing_editor_session({"p", "e"}));
  ASSERT_TRUE(existing.ok());
  EXPECT_FALSE(*existing);
}

TEST(SqlPrepareRefusals, a_sqlite_plan_is_stored_only_when_its_first_statement_compiles) {
  ConnectionManager manager;
  run(manager.register_editor_session({"p", "e"}, test_support::sqlite_editor("p")));
  auto prepared = prepare(manager, profile_of("sqlite"), request_of("e", "SELECT 1; SELECT 2"));
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  EXPECT_EQ(prepared->statements.size(), 2u);
  EXPECT_EQ(run(manager.prepared_sql_count()), 1u);

  struct Case {
    std::string sql;
    CommandErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-- a note\nSELEC 1; SELECT 2", CommandErrorCode::sql_statement_invalid,
       "near \"SELEC\": syntax error (line 2, column 1)"},
      {"ATTACH 'other.db' AS other", CommandErrorCode::sql_statement_invalid,
       "This SQLite operation is unavailable in the SQL editor. Database attachment and sensitive connection "
       "settings are restricted."},
      {"PRAGMA key = 'x'", CommandErrorCode::sql_statement_invalid,
       "This SQLite operation is unavailable in the SQL editor. Database attachment and sensitive connection "
       "settings are restricted."},
      {"SELECT 'open", CommandErrorCode::sql_invalid_scope, "Choose a complete SQL statement or script to run."},
  };
  for (const auto& item : cases) {
    auto refused = prepare(manager, profile_of("sqlite"), request_of("e", item.sql));
    ASSERT_FALSE(refused.ok()) << item.sql;
    EXPECT_EQ(refused.error().code(), item.code) << item.sql;
    EXPECT_EQ(refused.error().message(), item.message) << item.sql;
  }
  EXPECT_EQ(run(manager.prepared_sql_count()), 1u);

  // A locked profile refuses writes before anything is compiled.
  auto locked = prepare(manager, profile_of("sqlite", true), request_of("e", "DELETE FROM t"));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code(), CommandErrorCode::connection_locked);
}

PreparedSql plan_for(std::string profile_id, std::string editor_id) {
  PreparedSql plan;
  plan.profile_id = std::move(profile_id);
  plan.editor_id = std::move(editor_id);
  plan.generation = "g";
  return plan;
}

TEST(SqlPrepareLifecycle, plans_go_with_a_reset_profile_and_a_released_editor) {
  ConnectionManager manager;
  run(manager.add_prepared_sql("1", plan_for("p", "e1")));
  run(manager.add_prepared_sql("2", plan_for("p", "e2")));
  run(manager.add_prepared_sql("3", plan_for("q", "e3")));
  run(manager.add_prepared_sql("4", plan_for("q", "e4")));
  run(manager.reset_profile_sessions("p"));
  EXPECT_EQ(run(manager.prepared_sql_count()), 2u);
  ASSERT_TRUE(run(manager.release_sqlite_editors({"e3"})).ok());
  EXPECT_EQ(run(manager.prepared_sql_count()), 1u);
}

}  // namespace
}  // namespace orvane::connections
