// list_sqlite_editor_completion and get_sqlserver_editor_database through the
// command table, over a real local store and real SQLite editor
// connections: the reply, the refusals in their order (none of which opens
// a session or waits for the editor), and the SQL Server database read from
// the editor map alone (the SQL Server client is not built yet, so its
// editor connection is a stand-in that is never used).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>

#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "connection_test_support.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/active_sql_job.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::commands {
namespace {

using namespace orvane::profiles::test_support;
using connections::test_support::run;

using Answer = orvane::commands::test_support::CommandAnswer<std::string>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<std::string>(
      app, name, std::move(args), CommandError(CommandErrorCode::metadata_query_failed, "fallback"));
}

// Stands in for the SQL Server client's editor connection; never used here.
class UnusedEditorConnection final : public connections::EditorConnection {
 public:
  runtime::Task<Result<contracts::SqlTransactionStatus>> transaction_status() override {
    co_return contracts::SqlTransactionStatus::idle;
  }
  void close() override {}
};

class EditorCatalogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_managed_store(app_, folder_, test_key(), store_));
    manager_ = std::make_shared<connections::ConnectionManager>();
    app_.manage(manager_);
    profile_ = save_file_profile(folder_.path() / "editor.db");
  }

  std::string save_file_profile(const std::filesystem::path& path) {
    auto ids = rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    auto request = json::read_text<contracts::SaveSqliteProfileRequest>(
        R"({"workspace":{"id":")" + ids[0].substr(0, ids[0].find('|')) + R"(","color":"emerald"},)"
        R"("environment":{"id":")" + ids[0].substr(ids[0].find('|') + 1) + R"("},"customName":"Lite",)"
        R"("connection":{"path":")" + path.string() + R"("}})");
    EXPECT_TRUE(request.ok());
    std::string id = "5a5a5a5a-0000-4000-8000-000000000002";
    EXPECT_TRUE(store_->save_profile(std::move(*request).into_storage_request(), id, "sqlite").ok());
    return id;
  }

  // Opens an editor connection on the profile's file and registers it.
  std::shared_ptr<connections::SqliteSqlSession> open_editor(const std::string& sql) {
    auto connection = sqlite::Connection::open(folder_.path() / "editor.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(connection.ok());
    EXPECT_TRUE(connection->exec(sql).ok());
    auto session = std::make_shared<connections::SqliteSqlSession>(profile_, "gen-1", std::move(*connection));
    run(manager_->register_editor_session({profile_, "e"}, connections::EditorSession(session)));
    return session;
  }

  Json identity(const std::string& generation = "gen-1", const std::string& editor = "e") {
    return Json{{"identity", Json{{"editorId", editor}, {"profileId", profile_}, {"generation", generation}}}};
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<connections::ConnectionManager> manager_;
  std::string profile_;
};

constexpr const char* kRunning =
    R"({"code":"sql_transaction_invalid_state","message":"A SQLite editor is still running. Finish or cancel its )"
    R"(query before closing the editor or changing the connection."})";

TEST_F(EditorCatalogCommands, completion_reads_the_editors_own_connection) {
  auto session = open_editor("CREATE TABLE b (x INT); CREATE TABLE a (y TEXT); CREATE TEMP TABLE a (t);");
  auto answer = call(app_, "list_sqlite_editor_completion", identity());
  ASSERT_TRUE(answer->resolved) << answer->rejected->dump();
  EXPECT_EQ(*answer->resolved,
            R"({"identity":{"editorId":"e","profileId":")" + profile_ +
                R"(","generation":"gen-1"},"relations":[)"
                R"({"schemaName":"main","name":"a","columns":[{"name":"y","databaseType":"TEXT","enumValues":[]}]},)"
                R"({"schemaName":"main","name":"b","columns":[{"name":"x","databaseType":"INT","enumValues":[]}]},)"
                R"({"schemaName":"temp","name":"a","columns":[{"name":"t","databaseType":"","enumValues":[]}]}]})");
  // The connection's lock is free again and the connection still writes.
  EXPECT_FALSE(session->slot()->lock.is_locked());
  auto held = run(session->slot()->lock.lock());
  EXPECT_TRUE(session->slot()->connection->exec("INSERT INTO b VALUES (1)").ok());
}

TEST_F(EditorCatalogCommands, completion_refusals_come_in_order_and_change_nothing) {
  auto expect_refused = [this](Json args, const std::string& expected) {
    auto answer = call(app_, "list_sqlite_editor_completion", std::move(args));
    ASSERT_TRUE(answer->rejected) << *answer->resolved;
    EXPECT_EQ(answer->rejected->dump(), expected);
  };
  // No editor session: refused, and none is opened.
  expect_refused(identity(),
                 R"({"code":"sql_transaction_disconnected","message":"The database session is disconnected; )"
                 R"(transaction state cannot be confirmed."})");
  EXPECT_FALSE(run(manager_->peek_editor_session({profile_, "e"})));

  auto session = open_editor("CREATE TABLE t (x);");
  expect_refused(identity("gen-0"),
                 R"({"code":"sql_transaction_identity_mismatch","message":"This transaction belongs to a different )"
                 R"(editor session or connection generation."})");

  {
    // A statement holds the connection: refused at once, not queued.
    auto held = run(session->slot()->lock.lock());
    expect_refused(identity(), kRunning);
  }
  {
    auto job = std::make_shared<connections::ActiveSqlJob>(connections::EditorSession(session));
    run(manager_->add_running_job("job", job));
    expect_refused(identity(), kRunning);
    run(manager_->remove_running_job("job"));
  }

  expect_refused(Json{{"identity", "nope"}},
                 R"("invalid args `identity` for command `list_sqlite_editor_completion`: invalid type: string )"
                 R"(\"nope\", expected struct SqlTransactionIdentity")");
}

TEST_F(EditorCatalogCommands, completion_is_refused_for_other_profiles_and_while_closing) {
  open_editor("CREATE TABLE t (x);");
  auto other = Json{{"identity", Json{{"editorId", "e"}, {"profileId", "5a5a5a5a-0000-4000-8000-00000000dead"},
                                      {"generation", "gen-1"}}}};
  auto missing = call(app_, "list_sqlite_editor_completion", other);
  ASSERT_TRUE(missing->rejected);
  EXPECT_NE(missing->rejected->dump().find("\"code\""), std::string::npos);

  manager_->shutdown_state().phase_cell()->store(static_cast<std::uint8_t>(shutdown::Phase::reserved));
  auto closing = call(app_, "list_sqlite_editor_completion", identity());
  ASSERT_TRUE(closing->rejected);
  EXPECT_EQ(closing->rejected->dump(),
            R"({"code":"sql_transaction_invalid_state","message":"Orvane is preparing to close or install an )"
            R"(update. New SQL work is paused."})");
}

TEST_F(EditorCatalogCommands, the_sqlserver_database_comes_from_the_editor_map_alone) {
  auto database = [this](const std::string& editor) {
    auto answer = call(app_, "get_sqlserver_editor_database", Json{{"profileId", profile_}, {"editorId", editor}});
    EXPECT_TRUE(answer->resolved);
    return answer->resolved.value_or("");
  };
  EXPECT_EQ(database("none"), "null");
  open_editor("CREATE TABLE t (x);");
  EXPECT_EQ(database("e"), "null");  // a SQLite editor

  auto sqlserver = std::make_shared<connections::SqlServerSqlSession>(profile_, "gen-s",
                                                                      std::make_unique<UnusedEditorConnection>());
  run(manager_->register_editor_session({profile_, "s"}, connections::EditorSession(sqlserver)));
  EXPECT_EQ(database("s"), "null");
  sqlserver->set_database("sales \"eu\"");
  EXPECT_EQ(database("s"), R"("sales \"eu\"")");
  EXPECT_EQ(run(manager_->peek_editor_session({profile_, "S"})).has_value(), false);  // ids compare exactly

  for (Json args : {Json{{"profileId", profile_}}, Json{{"profileId", 1}, {"editorId", "s"}}}) {
    auto refused = call(app_, "get_sqlserver_editor_database", args);
    EXPECT_TRUE(refused->rejected);
  }
}

}  // namespace
}  // namespace orvane::commands
