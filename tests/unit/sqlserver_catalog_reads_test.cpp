// The SQL Server catalog reads on a profile's catalog session. The editor's:
// the completion batch (its text, the database wrapper with "]" and "'"
// doubled, the name checks made before anything is sent), the mapping of its
// three result sets, the database list, what time-outs and errors do to the
// session, and both commands through the command table over a real local
// store. The object pages': the page connection's outcomes (rows, the
// server's rejection, failures), the server clock and object permissions.
//
// The TDS client is not built yet, so the session's connection is a
// scripted stand-in that records what it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "connection_test_support.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sqlserver_completion.hpp"
#include "core/connections/sqlserver_reads.hpp"
#include "core/engine_pages/sqlserver_object_pages/clock_permissions.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/runtime/timer.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::connections {
namespace {

using connections::test_support::run;
using namespace std::chrono_literals;
using Sets = std::vector<std::vector<SqlServerRow>>;
using Json = commands::Json;

SqlServerCell text(std::string value) { return {SqlServerCell::Type::other, std::move(value), 0}; }
SqlServerCell null_cell() { return {SqlServerCell::Type::null, std::nullopt, 0}; }
SqlServerCell int_cell(std::int64_t value) { return {SqlServerCell::Type::int32, std::to_string(value), value}; }

// One answer of the scripted connection, used by the next request.
struct Reply {
  Sets sets;
  std::optional<DriverReadError> error;
  bool stall = false;
};

Reply sets_reply(Sets sets) { return Reply{std::move(sets), std::nullopt, false}; }
Reply error_reply(DriverReadError error) { return Reply{{}, error, false}; }
Reply stall_reply() { return Reply{{}, std::nullopt, true}; }

struct Sent {
  std::string sql;
  std::vector<tds::ColumnData> params;
  bool batch = false;
};

class ScriptedSqlServer final : public DriverConnection {
 public:
  runtime::Task<Result<Sets, DriverReadError>> query_result_sets(std::string sql) override {
    auto reply = take(std::move(sql), {}, true);
    auto answering = answer(std::move(reply));
    co_return co_await std::move(answering);
  }
  runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> query_rows(std::string sql) override {
    auto reply = take(std::move(sql), {}, false);
    auto answering = answer(std::move(reply));
    auto sets = co_await std::move(answering);
    if (!sets) co_return fail(std::move(sets).error());
    co_return sets->empty() ? std::vector<SqlServerRow>{} : std::move(sets->front());
  }
  runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> query_rows_with_params(
      std::string sql, std::vector<tds::ColumnData> params) override {
    auto reply = take(std::move(sql), std::move(params), false);
    auto answering = answer(std::move(reply));
    auto sets = co_await std::move(answering);
    if (!sets) co_return fail(std::move(sets).error());
    co_return sets->empty() ? std::vector<SqlServerRow>{} : std::move(sets->front());
  }
  runtime::Task<bool> cancel_running() override {
    ++cancels;
    co_return cancel_answers;
  }
  runtime::Task<bool> still_answers() override {
    ++probes;
    co_return probe_answers;
  }

  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  std::deque<Reply> replies;
  bool cancel_answers = true;
  bool probe_answers = true;
  std::atomic<int> cancels{0};
  std::atomic<int> probes{0};
  // Runs inside the next request, before it answers.
  std::function<runtime::Task<void>()> during_request;

 private:
  Reply take(std::string sql, std::vector<tds::ColumnData> params, bool batch) {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::move(sql), std::move(params), batch});
    if (replies.empty()) return Reply{};
    Reply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }

  runtime::Task<Result<Sets, DriverReadError>> answer(Reply reply) {
    if (during_request) {
      auto hook = std::exchange(during_request, nullptr);
      auto running = hook();
      co_await std::move(running);
    }
    if (reply.stall) {
      auto sleeping = runtime::sleep_for(std::chrono::minutes(5));
      co_await std::move(sleeping);
    }
    if (reply.error) co_return fail(*reply.error);
    co_return std::move(reply.sets);
  }

  std::mutex mutex_;
  std::vector<Sent> sent_;
};

std::shared_ptr<LiveSqlServerSession> session_over(std::shared_ptr<DriverConnection> connection) {
  return std::make_shared<LiveSqlServerSession>("gen-1", std::move(connection), false);
}

SqlServerRow column_row(std::string schema, std::string object, std::string column, std::string type,
                        std::int64_t max_length, std::int64_t precision = 0, std::int64_t scale = 0) {
  return {text(std::move(schema)), text(std::move(object)), text(std::move(column)), text(std::move(type)),
          int_cell(max_length),    int_cell(precision),     int_cell(scale)};
}

std::string completion_json(const contracts::SqlServerEditorCompletion& completion) {
  return json::write(completion);
}

// --- The batch text ------------------------------------------------------------

TEST(SqlServerEditorCompletionText, the_batch_is_wrapped_only_for_a_named_database) {
  const std::string batch = sqlserver::editor_completion_batch();
  ASSERT_TRUE(batch.starts_with("SELECT DB_NAME();\nSELECT schema_record.name, object_record.name, "));
  EXPECT_NE(batch.find("column_record.column_id;\nSELECT schema_record.name, synonym_record.name\n"
                       "FROM sys.synonyms AS synonym_record"),
            std::string::npos);
  for (const char* schema : {"'sys'", "'INFORMATION_SCHEMA'", "'guest'", "'db_owner'", "'db_accessadmin'",
                             "'db_securityadmin'", "'db_ddladmin'", "'db_backupoperator'", "'db_datareader'",
                             "'db_datawriter'", "'db_denydatareader'", "'db_denydatawriter'"})
    EXPECT_NE(batch.find(schema), std::string::npos) << schema;

  std::string quoted_batch;
  for (char c : batch) {
    quoted_batch += c;
    if (c == '\'') quoted_batch += '\'';
  }
  const std::string multibyte_128 = [] {
    std::string name;
    for (int i = 0; i < 128; ++i) name += "\xC3\xA9";  // é, two bytes each
    return name;
  }();
  struct Case {
    const char* name;
    std::optional<std::string> database;
    std::optional<std::string> sent;  // none: refused
  };
  const Case cases[] = {
      {"absent", std::nullopt, batch},
      {"empty", std::string(), batch},
      {"only white space", std::string(" \t\n "), batch},
      {"plain", std::string("sales"), "EXEC [sales].sys.sp_executesql N'" + quoted_batch + "'"},
      {"bracket and quote", std::string("a]b'c"), "EXEC [a]]b'c].sys.sp_executesql N'" + quoted_batch + "'"},
      {"surrounding spaces kept", std::string(" x "), "EXEC [ x ].sys.sp_executesql N'" + quoted_batch + "'"},
      {"128 characters", multibyte_128, "EXEC [" + multibyte_128 + "].sys.sp_executesql N'" + quoted_batch + "'"},
      {"129 characters", multibyte_128 + "x", std::nullopt},
      {"U+0000", std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto made = sqlserver::editor_completion_text(test.database);
    if (!test.sent) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().code(), CommandErrorCode::metadata_query_failed);
      EXPECT_EQ(made.error().message(), "Orvane could not load table metadata.");
      continue;
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, *test.sent);
  }
}

TEST(SqlServerEditorCompletionText, a_refused_name_sends_nothing_and_a_named_one_goes_as_one_plain_batch) {
  auto driver = std::make_shared<ScriptedSqlServer>();
  auto session = session_over(driver);
  auto refused = run(session->editor_completion(std::string(129, 'd')));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(driver->sent().empty());

  driver->replies.push_back(sets_reply(Sets{{{text("sales")}}, {}, {}}));
  auto read = run(session->editor_completion(std::string("sales")));
  ASSERT_TRUE(read) << read.error().message();
  const auto sent = driver->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].batch);
  EXPECT_TRUE(sent[0].sql.starts_with("EXEC [sales].sys.sp_executesql N'SELECT DB_NAME();"));
  EXPECT_EQ(*read->database, "sales");
}

// --- The result sets ---------------------------------------------------------------

TEST(SqlServerEditorCompletionRows, columns_group_into_relations_in_order_and_synonyms_follow) {
  const Sets sets = {
      {{text("shop")}},
      {
          column_row("dbo", "orders", "id", "int", 4),
          column_row("dbo", "orders", "note", "nvarchar", -1),
          column_row("dbo", "orders", "total", "decimal", 9, 18, 2),
          column_row("sales", "orders", "code", "NChar", 20),
          {text("sales"), text("v_recent"), text("at"), text("datetime2"), int_cell(8), int_cell(27),
           text(" 3 ")},
      },
      {{text("dbo"), text("customers_syn")}, {text("sys"), text("odd")}},
  };
  auto completion = sqlserver::completion_from(sets);
  ASSERT_TRUE(completion) << completion.error().message();
  completion->profile_id = "p";
  completion->session_generation = "g";
  EXPECT_EQ(completion_json(*completion),
            R"j({"profileId":"p","sessionGeneration":"g","database":"shop","relations":[)j"
            R"j({"schemaName":"dbo","name":"orders","columns":[{"name":"id","databaseType":"int","enumValues":[]},)j"
            R"j({"name":"note","databaseType":"nvarchar(max)","enumValues":[]},)j"
            R"j({"name":"total","databaseType":"decimal(18,2)","enumValues":[]}]},)j"
            R"j({"schemaName":"sales","name":"orders","columns":[)j"
            R"j({"name":"code","databaseType":"nchar(10)","enumValues":[]}]},)j"
            R"j({"schemaName":"sales","name":"v_recent","columns":[)j"
            R"j({"name":"at","databaseType":"datetime2(3)","enumValues":[]}]}],)j"
            R"j("synonyms":[{"schemaName":"dbo","name":"customers_syn"},{"schemaName":"sys","name":"odd"}]})j");

  // An empty database: no relations, the synonyms key still written, and a
  // first set without a row (or with NULL) gives a null database.
  for (const Sets& empty : {Sets{{}, {}, {}}, Sets{{{null_cell()}}, {}, {}}}) {
    auto none = sqlserver::completion_from(empty);
    ASSERT_TRUE(none);
    EXPECT_EQ(completion_json(*none),
              R"({"profileId":"","sessionGeneration":"","database":null,"relations":[],"synonyms":[]})");
  }

  // Grouping compares the last relation only, case-sensitively.
  auto split = sqlserver::completion_from(Sets{{},
                                               {column_row("dbo", "a", "x", "int", 4), column_row("dbo", "A", "y", "int", 4),
                                                column_row("dbo", "a", "z", "int", 4)},
                                               {}});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->relations.size(), 3u);
}

TEST(SqlServerEditorCompletionRows, a_wrong_shape_or_a_missing_name_fails_the_whole_read) {
  const Sets cases[] = {
      Sets{{}, {}},
      Sets{{}, {}, {}, {}},
      Sets{},
      Sets{{}, {{null_cell(), text("t"), text("c"), text("int")}}, {}},
      Sets{{}, {{text("dbo"), text("t"), text("c")}}, {}},  // no type cell
      Sets{{}, {}, {{text("dbo"), null_cell()}}},
      Sets{{}, {}, {{text("dbo")}}},
  };
  for (std::size_t case_idx = 0; case_idx < std::size(cases); ++case_idx) {
    auto read = sqlserver::completion_from(cases[case_idx]);
    ASSERT_FALSE(read) << case_idx;
    EXPECT_EQ(read.error().code(), CommandErrorCode::metadata_query_failed) << case_idx;
    EXPECT_EQ(read.error().message(), "Orvane could not load table metadata.") << case_idx;
  }
}

TEST(SqlServerEditorCompletionRows, type_labels) {
  struct Case {
    const char* type;
    std::int64_t max_length, precision, scale;
    const char* label;
  };
  const Case cases[] = {
      {"char", 30, 0, 0, "char(30)"},        {"VarChar", -1, 0, 0, "varchar(max)"},
      {"binary", 16, 0, 0, "binary(16)"},    {"varbinary", -1, 0, 0, "varbinary(max)"},
      {"nchar", 21, 0, 0, "nchar(10)"},      {"nvarchar", 100, 0, 0, "nvarchar(50)"},
      {"NUMERIC", 9, 10, 0, "numeric(10,0)"}, {"time", 5, 16, 7, "time"},
      {"datetimeoffset", 8, 26, 0, "datetimeoffset(0)"}, {"timestamp", 8, 0, 0, "rowversion"},
      {"MyType", 4, 0, 0, "MyType"},         {"", 0, 0, 0, ""},
      {"char", 0, 0, 0, "char(0)"},
  };
  for (const auto& test : cases)
    EXPECT_EQ(sqlserver::sqlserver_type_label(test.type, test.max_length, test.precision, test.scale), test.label)
        << test.type;
}

// --- Time-outs and errors ------------------------------------------------------------

TEST(SqlServerEditorReads, a_time_out_cancels_and_gives_the_session_up_only_when_the_connection_is_gone) {
  for (const bool cancel_answers : {true, false}) {
    SCOPED_TRACE(cancel_answers);
    auto driver = std::make_shared<ScriptedSqlServer>();
    driver->cancel_answers = cancel_answers;
    driver->replies.push_back(stall_reply());
    auto session = session_over(driver);
    auto read = run(session->editor_completion(std::nullopt, 50ms));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), CommandErrorCode::metadata_query_failed);
    EXPECT_EQ(driver->cancels.load(), 1);
    EXPECT_EQ(driver->probes.load(), 0);
    EXPECT_EQ(session->closed.load(), !cancel_answers);
    EXPECT_FALSE(session->page_lock.is_locked());
    EXPECT_FALSE(session->connection_lock.is_locked());

    // The database list's second query times out the same way.
    auto list_driver = std::make_shared<ScriptedSqlServer>();
    list_driver->cancel_answers = cancel_answers;
    list_driver->replies.push_back(sets_reply(Sets{{{text("master"), int_cell(2)}}}));
    list_driver->replies.push_back(stall_reply());
    auto list_session = session_over(list_driver);
    auto list = run(list_session->editor_databases(50ms));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "Orvane could not load table metadata.");
    EXPECT_EQ(list_session->closed.load(), !cancel_answers);
    EXPECT_FALSE(list_session->page_lock.is_locked());
  }
}

TEST(SqlServerEditorReads, errors_are_mapped_and_probed) {
  struct Case {
    std::optional<std::int64_t> number;
    bool probe_answers;
    CommandErrorCode code;
  };
  const Case cases[] = {
      {229, true, CommandErrorCode::connection_authorization_failed},
      {230, true, CommandErrorCode::connection_authorization_failed},
      {262, true, CommandErrorCode::connection_authorization_failed},
      {916, false, CommandErrorCode::connection_authorization_failed},
      {208, true, CommandErrorCode::metadata_query_failed},
      {std::nullopt, false, CommandErrorCode::metadata_query_failed},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.number.value_or(-1));
    for (const bool completion : {true, false}) {
      auto driver = std::make_shared<ScriptedSqlServer>();
      driver->probe_answers = test.probe_answers;
      driver->replies.push_back(error_reply(DriverReadError{test.number}));
      auto session = session_over(driver);
      std::optional<CommandError> error;
      if (completion) {
        auto read = run(session->editor_completion(std::nullopt));
        if (!read) error = read.error();
      } else {
        auto read = run(session->editor_databases());
        if (!read) error = read.error();
      }
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), test.code);
      EXPECT_EQ(driver->probes.load(), 1);
      EXPECT_EQ(driver->cancels.load(), 0);
      EXPECT_EQ(session->closed.load(), !test.probe_answers);
    }
  }

  // A result set of the wrong shape is not the connection's fault.
  auto driver = std::make_shared<ScriptedSqlServer>();
  driver->replies.push_back(sets_reply(Sets{{}, {}}));
  auto session = session_over(driver);
  ASSERT_FALSE(run(session->editor_completion(std::nullopt)));
  EXPECT_EQ(driver->probes.load(), 0);
  EXPECT_FALSE(session->closed.load());
}

// --- The database list ---------------------------------------------------------------

TEST(SqlServerEditorDatabaseList, current_database_first_and_no_list_on_azure) {
  struct Case {
    const char* name;
    std::vector<SqlServerRow> probe;
    std::optional<std::vector<SqlServerRow>> list;  // none: must not be asked
    const char* json;
  };
  const Case cases[] = {
      {"system database first", {{text("master"), int_cell(3)}},
       std::vector<SqlServerRow>{{text("app")}, {null_cell()}, {text("sales")}},
       R"({"profileId":"","databases":["master","app","sales"],"current":"master","canSwitch":true})"},
      {"current already listed", {{text("sales"), int_cell(2)}},
       std::vector<SqlServerRow>{{text("app")}, {text("sales")}},
       R"({"profileId":"","databases":["app","sales"],"current":"sales","canSwitch":true})"},
      {"azure", {{text("tenant_db"), int_cell(5)}}, std::nullopt,
       R"({"profileId":"","databases":["tenant_db"],"current":"tenant_db","canSwitch":false})"},
      {"no probe row", {}, std::vector<SqlServerRow>{{text("app")}},
       R"({"profileId":"","databases":["app"],"current":null,"canSwitch":true})"},
      {"null edition", {{text("x"), null_cell()}}, std::vector<SqlServerRow>{},
       R"({"profileId":"","databases":["x"],"current":"x","canSwitch":true})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto driver = std::make_shared<ScriptedSqlServer>();
    driver->replies.push_back(sets_reply(Sets{test.probe}));
    if (test.list) driver->replies.push_back(sets_reply(Sets{*test.list}));
    auto session = session_over(driver);
    auto read = run(session->editor_databases());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(json::write(*read), test.json);
    const auto sent = driver->sent();
    ASSERT_EQ(sent.size(), test.list ? 2u : 1u);
    EXPECT_EQ(sent[0].sql, sqlserver::kEditorDatabaseProbe);
    EXPECT_FALSE(sent[0].batch);
    if (test.list) {
      EXPECT_EQ(sent[1].sql, sqlserver::kEditorDatabaseList);
    }
  }
}

// --- The commands --------------------------------------------------------------------

using namespace orvane::profiles::test_support;

using Answer = orvane::commands::test_support::CommandAnswer<std::string>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<std::string>(
      app, name, std::move(args), CommandError(CommandErrorCode::metadata_query_failed, "fallback"));
}

class SqlServerEditorCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_managed_store(app_, folder_, test_key(), store_));
    EngineOpeners openers;
    openers.sqlserver = [this](contracts::PostgresConnectionRequest, bool, bool) { return open(); };
    manager_ = std::make_shared<ConnectionManager>(std::move(openers));
    app_.manage(manager_);
    auto ids = rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    workspace_ = ids[0].substr(0, ids[0].find('|'));
    environment_ = ids[0].substr(ids[0].find('|') + 1);
    sqlserver_ = save("5a5a5a5a-0000-4000-8000-000000000005", "sqlserver");
    postgres_ = save("5a5a5a5a-0000-4000-8000-000000000006", "postgresql");
  }

  std::string save(const std::string& id, const std::string& engine) {
    auto request = json::read_text<contracts::SavePostgresProfileRequest>(
        R"({"workspace":{"id":")" + workspace_ + R"(","color":"emerald"},"environment":{"id":")" + environment_ +
        R"("},"customName":")" + engine + R"(","connection":{"host":"127.0.0.1","port":1433,"database":"shop",)"
        R"("username":"app","sslMode":"disable","connectTimeoutSeconds":10}})");
    EXPECT_TRUE(request.ok());
    EXPECT_TRUE(store_->save_profile(*request, id, engine).ok());
    return id;
  }

  runtime::Task<Result<PreparedSqlServerConnection>> open() {
    ++opens_;
    PreparedSqlServerConnection prepared;
    prepared.connection = driver_;
    co_return prepared;
  }

  std::shared_ptr<Answer> completion(Json database = nullptr) {
    Json args{{"profileId", sqlserver_}};
    if (!database.is_null()) args["database"] = database;
    return call(app_, "list_sqlserver_editor_completion", std::move(args));
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<ConnectionManager> manager_;
  std::shared_ptr<ScriptedSqlServer> driver_ = std::make_shared<ScriptedSqlServer>();
  std::atomic<int> opens_{0};
  std::string workspace_, environment_, sqlserver_, postgres_;
};

constexpr const char* kGone =
    R"({"code":"connection_session_not_found","message":"This database session is no longer available."})";

TEST_F(SqlServerEditorCommands, completion_and_database_list_answer_from_the_catalog_session) {
  driver_->replies.push_back(sets_reply(Sets{{{text("shop")}}, {column_row("dbo", "t", "id", "int", 4)}, {}}));
  auto answer = completion(" ");
  ASSERT_TRUE(answer->resolved) << answer->rejected->dump();
  auto session = run(manager_->sqlserver_session(sqlserver_));
  ASSERT_TRUE(session);
  EXPECT_EQ(*answer->resolved, R"({"profileId":")" + sqlserver_ + R"(","sessionGeneration":")" +
                                   session->generation +
                                   R"(","database":"shop","relations":[{"schemaName":"dbo","name":"t","columns":)"
                                   R"([{"name":"id","databaseType":"int","enumValues":[]}]}],"synonyms":[]})");
  EXPECT_TRUE(driver_->sent().back().sql.starts_with("SELECT DB_NAME();"));  // white space only: no wrapper

  driver_->replies.push_back(sets_reply(Sets{{{text("master"), int_cell(2)}}}));
  driver_->replies.push_back(sets_reply(Sets{{{text("shop")}}}));
  auto databases = call(app_, "list_sqlserver_editor_databases", Json{{"profileId", sqlserver_}});
  ASSERT_TRUE(databases->resolved) << databases->rejected->dump();
  EXPECT_EQ(*databases->resolved,
            R"({"profileId":")" + sqlserver_ + R"(","databases":["master","shop"],"current":"master","canSwitch":true})");
  EXPECT_EQ(opens_.load(), 1);
}

TEST_F(SqlServerEditorCommands, other_engines_and_bad_arguments_are_refused_before_connecting) {
  for (const char* command : {"list_sqlserver_editor_completion", "list_sqlserver_editor_databases"}) {
    SCOPED_TRACE(command);
    auto refused = call(app_, command, Json{{"profileId", postgres_}});
    ASSERT_TRUE(refused->rejected);
    EXPECT_EQ(refused->rejected->dump(),
              R"({"code":"sql_unsupported_engine","message":"This database engine doesn't support this."})");
    auto missing = call(app_, command, Json{{"profileId", "5a5a5a5a-0000-4000-8000-00000000dead"}});
    ASSERT_TRUE(missing->rejected);
    EXPECT_EQ((*missing->rejected)["code"], "profile_not_found");
  }
  auto wrong = call(app_, "list_sqlserver_editor_completion", Json{{"profileId", sqlserver_}, {"database", 7}});
  ASSERT_TRUE(wrong->rejected);
  EXPECT_TRUE(wrong->rejected->is_string());
  EXPECT_EQ(opens_.load(), 0);
  EXPECT_TRUE(driver_->sent().empty());
}

TEST_F(SqlServerEditorCommands, a_reconnect_during_the_read_discards_its_result) {
  driver_->replies.push_back(sets_reply(Sets{{{text("shop")}}, {}, {}}));
  driver_->during_request = [this]() -> runtime::Task<void> {
    PreparedSqlServerConnection replacement;
    replacement.connection = std::make_shared<ScriptedSqlServer>();
    auto registering = manager_->register_sqlserver_prepared(std::move(replacement), sqlserver_);
    co_await std::move(registering);
  };
  auto answer = completion("shop");
  ASSERT_TRUE(answer->rejected);
  EXPECT_EQ(answer->rejected->dump(), kGone);
}

TEST_F(SqlServerEditorCommands, a_session_given_up_after_a_time_out_is_not_used_again) {
  // Connect, then time the read out on the registered session itself (the
  // command's limit is the full scaled one).
  driver_->replies.push_back(sets_reply(Sets{{}, {}, {}}));
  ASSERT_TRUE(completion()->resolved);
  auto session = run(manager_->sqlserver_session(sqlserver_));
  ASSERT_TRUE(session);
  driver_->cancel_answers = false;
  driver_->replies.push_back(stall_reply());
  ASSERT_FALSE(run(session->editor_completion(std::nullopt, 50ms)));
  EXPECT_TRUE(session->closed.load());
  EXPECT_FALSE(run(manager_->sqlserver_session(sqlserver_)));

  // The next command connects afresh instead of reusing the dropped session.
  driver_->replies.push_back(sets_reply(Sets{{}, {}, {}}));
  auto answer = completion();
  ASSERT_TRUE(answer->resolved) << answer->rejected->dump();
  EXPECT_EQ(opens_.load(), 2);
  auto fresh = run(manager_->sqlserver_session(sqlserver_));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->generation, session->generation);
}

// --- Object pages: the page connection, clock and permissions ---------------------------

namespace sp = orvane::sqlserver_object_pages;

TEST(SqlServerPageReads, the_clock_reads_the_first_row_and_missing_values_stay_empty) {
  struct Case {
    const char* name;
    std::vector<SqlServerRow> rows;
    sp::ServerClock clock;
  };
  const Case cases[] = {
      {"a row", {{text("15.0.2000.5"), text("2026-12-17T15:04:05Z")}, {text("16.0.1.1"), text("later")}},
       {150000, "2026-12-17T15:04:05Z"}},
      {"16.0.1000.6", {{text("16.0.1000.6"), text("2026-01-01T00:00:00Z")}}, {160000, "2026-01-01T00:00:00Z"}},
      {"no row", {}, {0, ""}},
      {"nulls", {{null_cell(), null_cell()}}, {0, ""}},
      {"short row", {{text("12.5")}}, {120500, ""}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto driver = std::make_shared<ScriptedSqlServer>();
    driver->replies.push_back(sets_reply(Sets{test.rows}));
    sp::SqlServerPageConnection page(session_over(driver));
    auto clock = run(sp::server_clock(page));
    ASSERT_TRUE(clock) << clock.error().message();
    EXPECT_EQ(*clock, test.clock);
    const auto sent = driver->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sql, sp::kServerClockQuery);
    EXPECT_TRUE(sent[0].params.empty());
    EXPECT_FALSE(sent[0].batch);
  }
}

TEST(SqlServerPageReads, permissions_keep_usable_rows_in_order_with_the_object_id_bound_once) {
  auto driver = std::make_shared<ScriptedSqlServer>();
  driver->replies.push_back(sets_reply(Sets{{
      {text("app"), text("dbo"), text("SELECT"), text("G"), int_cell(1), text("price")},
      {text("app"), null_cell(), text("select "), text(" W"), int_cell(1), null_cell()},
      {text("Public"), text("dbo"), text("VIEW DEFINITION"), text("G"), int_cell(0), null_cell()},
      {text("reader"), text("dbo"), text("DELETE"), text("D"), int_cell(3), null_cell()},
      {text("reader"), text("dbo"), text("UPDATE"), text("R"), int_cell(1), null_cell()},
      {null_cell(), text("dbo"), text("SELECT"), text("G"), int_cell(1), null_cell()},
      {text("x"), text("dbo"), null_cell(), text("G"), int_cell(1), null_cell()},
      {text("x"), text("dbo"), text("ALTER"), null_cell(), int_cell(1), null_cell()},
  }}));
  sp::SqlServerPageConnection page(session_over(driver));
  auto read = run(sp::object_permissions(page, 1'237'579'447));
  ASSERT_TRUE(read) << read.error().message();
  const auto* permissions = std::get_if<std::vector<sp::Permission>>(&*read);
  ASSERT_TRUE(permissions);
  using State = sp::PermissionState;
  const std::vector<sp::Permission> expected = {
      {"app", "dbo", "SELECT", State::granted, 1, "price"},
      {"app", "", "SELECT", State::granted_with_grant_option, 1, std::nullopt},
      {"PUBLIC", "dbo", "VIEW DEFINITION", State::granted, 0, std::nullopt},
      {"reader", "dbo", "DELETE", State::denied, 3, std::nullopt},
  };
  EXPECT_EQ(*permissions, expected);

  const auto sent = driver->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params, std::vector<tds::ColumnData>{tds::ColumnData::i64(1'237'579'447)});
  const std::string& sql = sent[0].sql;
  EXPECT_EQ(sql.find("@P1", sql.find("@P1") + 1) != std::string::npos && sql.find("@P2") == std::string::npos, true);
  EXPECT_NE(sql.find("N'VIEW DEFINITION'"), std::string::npos);
  EXPECT_EQ(sql.find("CREATE TABLE"), std::string::npos);
}

TEST(SqlServerPageReads, rejections_failures_and_time_outs) {
  {
    // The server refuses the optional section: handed back, nothing probed.
    auto driver = std::make_shared<ScriptedSqlServer>();
    driver->replies.push_back(error_reply(DriverReadError{229}));
    auto session = session_over(driver);
    sp::SqlServerPageConnection page(session);
    auto read = run(sp::object_permissions(page, 7));
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<sp::QueryRejected>(*read), sp::QueryRejected{229});
    EXPECT_EQ(driver->probes.load(), 0);
    EXPECT_FALSE(session->closed.load());
  }
  {
    // The same error on the clock fails as the catalog mapping says.
    auto driver = std::make_shared<ScriptedSqlServer>();
    driver->replies.push_back(error_reply(DriverReadError{229}));
    sp::SqlServerPageConnection page(session_over(driver));
    auto clock = run(sp::server_clock(page));
    ASSERT_FALSE(clock);
    EXPECT_EQ(clock.error().code(), CommandErrorCode::connection_authorization_failed);
    EXPECT_EQ(driver->probes.load(), 1);
  }
  {
    // A connection error on the optional section is a failure, and a
    // connection that no longer answers gives the session up.
    auto driver = std::make_shared<ScriptedSqlServer>();
    driver->probe_answers = false;
    driver->replies.push_back(error_reply(DriverReadError{}));
    auto session = session_over(driver);
    sp::SqlServerPageConnection page(session);
    auto read = run(sp::object_permissions(page, 7));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "Orvane could not load table metadata.");
    EXPECT_TRUE(session->closed.load());
  }
  for (const bool permissions : {true, false}) {
    SCOPED_TRACE(permissions);
    auto driver = std::make_shared<ScriptedSqlServer>();
    driver->cancel_answers = false;
    driver->replies.push_back(stall_reply());
    auto session = session_over(driver);
    sp::SqlServerPageConnection page(session, 50ms);
    std::optional<CommandError> error;
    if (permissions) {
      auto read = run(sp::object_permissions(page, 7));
      if (!read) error = read.error();
    } else {
      auto read = run(sp::server_clock(page));
      if (!read) error = read.error();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CommandErrorCode::metadata_query_failed);
    EXPECT_EQ(driver->cancels.load(), 1);
    EXPECT_TRUE(session->closed.load());
  }
}

}  // namespace
}  // namespace orvane::connections
