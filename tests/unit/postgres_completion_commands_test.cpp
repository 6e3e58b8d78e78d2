// list_postgres_completion through the command table, over a real local
// store: the engine check before any connection attempt, connecting a
// MySQL or SQL Server profile with stand-in openers (their drivers are not
// part of this build) and reusing its session, and the reply as the window
// gets it. The PostgreSQL path runs against the real server in
// tests/integration/postgres_completion_drive_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "connection_test_support.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::commands {
namespace {

using namespace orvane::profiles::test_support;
using TextRow = std::vector<std::optional<std::string>>;

using Answer = orvane::commands::test_support::CommandAnswer<std::string>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<std::string>(
      app, name, std::move(args), CommandError(CommandErrorCode::metadata_query_failed, "fallback"));
}

// The MySQL/MariaDB and SQL Server drivers' stand-in: one scripted answer each.
class ScriptedDriver final : public connections::DriverConnection {
 public:
  runtime::Task<Result<std::vector<TextRow>, connections::DriverReadError>> text_rows(std::string) override {
    co_return std::vector<TextRow>{{std::string("shop"), std::string("orders"), std::string("state"),
                                    std::string("enum('new','done')"), std::string("enum")}};
  }
  runtime::Task<Result<std::vector<connections::SqlServerRow>, connections::DriverReadError>> query_rows(
      std::string) override {
    using Cell = connections::SqlServerCell;
    co_return std::vector<connections::SqlServerRow>{{Cell{Cell::Type::other, std::string("dbo"), 0},
                                                      Cell{Cell::Type::other, std::string("users"), 0},
                                                      Cell{Cell::Type::other, std::string("name"), 0},
                                                      Cell{Cell::Type::other, std::string("nvarchar"), 0},
                                                      Cell{Cell::Type::int32, std::string("100"), 100}}};
  }
};

class CompletionCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_managed_store(app_, folder_, test_key(), store_));

    connections::EngineOpeners openers = connections::default_engine_openers();
    openers.mysql = [this](contracts::PostgresConnectionRequest, bool, bool)
        -> runtime::Task<Result<connections::PreparedMysqlConnection>> {
      ++opens_;
      connections::PreparedMysqlConnection prepared;
      prepared.connection = std::make_shared<ScriptedDriver>();
      co_return prepared;
    };
    openers.sqlserver = [this](contracts::PostgresConnectionRequest, bool, bool)
        -> runtime::Task<Result<connections::PreparedSqlServerConnection>> {
      ++opens_;
      connections::PreparedSqlServerConnection prepared;
      prepared.connection = std::make_shared<ScriptedDriver>();
      co_return prepared;
    };
    openers.sqlite = [this](Secret, bool) -> runtime::Task<Result<connections::PreparedSqliteConnection>> {
      ++opens_;
      co_return fail(CommandError(CommandErrorCode::connection_unavailable, "not here"));
    };
    manager_ = std::make_shared<connections::ConnectionManager>(std::move(openers));
    app_.manage(manager_);

    auto ids = rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    workspace_id_ = ids[0].substr(0, ids[0].find('|'));
    environment_id_ = ids[0].substr(ids[0].find('|') + 1);
  }

  std::string place() const {
    return R"("workspace":{"id":")" + workspace_id_ + R"(","color":"emerald"},"environment":{"id":")" +
           environment_id_ + R"("},)";
  }

  // A server profile of `engine` (unlocked, so no read-only statements run).
  void save_server_profile(const std::string& id, const std::string& engine) {
    auto request = json::read_text<contracts::SavePostgresProfileRequest>(
        "{" + place() + R"("customName":")" + engine + R"(","locked":false,"connection":{"host":"127.0.0.1",)"
        R"("port":3306,"database":"shop","username":"u","sslMode":"prefer","connectTimeoutSeconds":5}})");
    ASSERT_TRUE(request.ok()) << request.error();
    auto saved = store_->save_profile(*request, id, engine);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
  }

  void save_file_profile(const std::string& id) {
    auto request = json::read_text<contracts::SaveSqliteProfileRequest>(
        "{" + place() + R"("customName":"Lite","connection":{"path":")" + (folder_.path() / "lite.db").string() +
        R"("}})");
    ASSERT_TRUE(request.ok());
    ASSERT_TRUE(store_->save_profile(std::move(*request).into_storage_request(), id, "sqlite").ok());
  }

  std::string generation_of_mysql(const std::string& id) {
    auto session = connections::test_support::run(manager_->mysql_session(id));
    return session ? session->generation : std::string();
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<connections::ConnectionManager> manager_;
  std::string workspace_id_, environment_id_;
  std::atomic<int> opens_{0};
};

constexpr const char* kMysql = "7c7c7c7c-0000-4000-8000-000000000001";
constexpr const char* kSqlServer = "7c7c7c7c-0000-4000-8000-000000000002";
constexpr const char* kFile = "7c7c7c7c-0000-4000-8000-000000000003";

TEST_F(CompletionCommand, ConnectsAMysqlProfileOnceAndAnswersWithoutPartitions) {
  ASSERT_NO_FATAL_FAILURE(save_server_profile(kMysql, "mysql"));
  auto first = call(app_, "list_postgres_completion", Json{{"profileId", kMysql}});
  ASSERT_TRUE(first->resolved) << (first->rejected ? first->rejected->dump() : "");
  const std::string generation = generation_of_mysql(kMysql);
  ASSERT_FALSE(generation.empty());
  EXPECT_EQ(*first->resolved,
            R"({"profileId":")" + std::string(kMysql) + R"(","sessionGeneration":")" + generation +
                R"j(","relations":[{"schemaName":"shop","name":"orders","columns":[{"name":"state",)j"
                R"j("databaseType":"enum('new','done')","enumValues":["new","done"]}]}]})j");
  auto second = call(app_, "list_postgres_completion", Json{{"profileId", kMysql}});
  ASSERT_TRUE(second->resolved);
  EXPECT_EQ(*second->resolved, *first->resolved);
  EXPECT_EQ(opens_.load(), 1);  // the live session was reused

  ASSERT_NO_FATAL_FAILURE(save_server_profile(kSqlServer, "sqlserver"));
  auto sqlserver = call(app_, "list_postgres_completion", Json{{"profileId", kSqlServer}});
  ASSERT_TRUE(sqlserver->resolved) << (sqlserver->rejected ? sqlserver->rejected->dump() : "");
  EXPECT_NE(sqlserver->resolved->find(R"j("columns":[{"name":"name","databaseType":"nvarchar(50)","enumValues":[]}])j"),
            std::string::npos)
      << *sqlserver->resolved;
  EXPECT_EQ(sqlserver->resolved->find("partitions"), std::string::npos);
}

TEST_F(CompletionCommand, RefusesBeforeConnecting) {
  ASSERT_NO_FATAL_FAILURE(save_file_profile(kFile));
  const struct {
    Json args;
    const char* error;
  } cases[] = {
      {Json{{"profileId", kFile}},
       R"({"code":"sql_unsupported_engine","message":"This database engine doesn't support this."})"},
      {Json{{"profileId", "no-such-profile"}},
       R"({"code":"profile_not_found","message":"This saved connection is no longer available."})"},
  };
  for (const auto& c : cases) {
    auto answer = call(app_, "list_postgres_completion", c.args);
    ASSERT_TRUE(answer->rejected) << c.args.dump();
    EXPECT_EQ(answer->rejected->dump(), c.error);
  }
  auto missing = call(app_, "list_postgres_completion", Json::object());
  ASSERT_TRUE(missing->rejected);
  EXPECT_EQ(opens_.load(), 0);
}

}  // namespace
}  // namespace orvane::commands
