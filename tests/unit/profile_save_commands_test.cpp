// The profile save commands through the real command table, in process,
// with a real encrypted store in secured mode and a connection manager whose
// openers are fakes (the PostgreSQL wire client, MySQL and SQL Server
// drivers are not what these tests are about): the read-only step of a
// locked profile per engine and its failure, what a failed connection, a
// refused name, a shutdown and a missing profile leave behind, and the
// order in which a re-save reads the store and connects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/mysql_open.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/database_key_provider.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/store_files.hpp"
#include "core/runtime/runtime.hpp"
#include "fake_postgres.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::commands {
namespace {

using connections::PreparedMysqlConnection;
using connections::PreparedPostgresConnection;
using connections::PreparedSqlServerConnection;
using connections::test_support::fake_prepared;
using connections::test_support::FakePostgresClient;
using namespace orvane::profiles::test_support;

using Answer = orvane::commands::test_support::CommandAnswer<Json>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<Json>(
      app, name, std::move(args), profile_store_unavailable());
}

// A MySQL driver connection that fails the statements it is told to.
class FakeMysqlConnection : public connections::mysql::MysqlStatementConnection {
 public:
  runtime::Task<Status<connections::mysql::MysqlDriverError>> execute(std::string sql) override {
    bool refuse = false;
    {
      std::lock_guard lock(mutex);
      statements.push_back(sql);
      refuse = refused.contains(sql);
    }
    if (refuse) co_return fail(connections::mysql::MysqlDriverError{1193, "HY000", "Unknown system variable"});
    co_return ok();
  }
  std::mutex mutex;
  std::set<std::string> refused;
  std::vector<std::string> statements;
};

constexpr const char* kLockedStatement = "SET default_transaction_read_only = on";

class ProfileSaveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupStore startup;
    ASSERT_NO_FATAL_FAILURE(open_startup_store(app_, folder_, startup));
    store_ = startup.store;
    secure_ = startup.secure;
    workspace_id_ = startup.workspace_id;
    environment_id_ = startup.environment_id;

    connections::EngineOpeners openers;
    openers.postgres = [this](contracts::PostgresConnectionRequest request, bool read_only) {
      return open_postgres(std::move(request), read_only);
    };
    openers.mysql = [this](contracts::PostgresConnectionRequest, bool read_only, bool) {
      return open_mysql(read_only);
    };
    openers.mariadb = openers.mysql;
    openers.sqlserver = [this](contracts::PostgresConnectionRequest, bool read_only, bool) {
      return open_sqlserver(read_only);
    };
    openers.sqlite = connections::default_engine_openers().sqlite;
    manager_ = std::make_shared<connections::ConnectionManager>(std::move(openers));
    app_.manage(manager_);
  }

  void secure() { ASSERT_TRUE(secure_->activate(false).ok()); }

  runtime::Task<Result<PreparedPostgresConnection>> open_postgres(contracts::PostgresConnectionRequest request,
                                                                  bool read_only) {
    ++postgres_opens_;
    {
      std::lock_guard lock(mutex_);
      seen_passwords_.push_back(request.password ? std::string(request.password->text()) : "<none>");
      read_only_flags_.push_back(read_only);
    }
    if (refuse_connections_) {
      co_return fail(CommandError(CommandErrorCode::connection_refused,
                                  "No PostgreSQL server accepted the connection at this host and port."));
    }
    auto client = std::make_shared<FakePostgresClient>();
    client->fail_batches = fail_read_only_.load();
    {
      std::lock_guard lock(mutex_);
      clients_.push_back(client);
    }
    co_return fake_prepared(client);
  }

  runtime::Task<Result<PreparedMysqlConnection>> open_mysql(bool read_only) {
    EXPECT_FALSE(read_only);
    PreparedMysqlConnection prepared;
    prepared.connection = mysql_;
    prepared.summary.engine = "mysql";
    co_return prepared;
  }

  runtime::Task<Result<PreparedSqlServerConnection>> open_sqlserver(bool read_only) {
    EXPECT_FALSE(read_only);
    co_return PreparedSqlServerConnection{};
  }

  Json save_request(const std::string& name, Json connection = {}, Json extra = Json::object()) {
    if (connection.is_null()) {
      connection = {{"host", "db"},         {"port", 5432},      {"database", "app"}, {"username", "app"},
                    {"password", "secret"}, {"sslMode", "prefer"}, {"connectTimeoutSeconds", 5}};
    }
    Json request = {{"workspace", {{"id", workspace_id_}, {"color", "emerald"}}},
                    {"environment", {{"id", environment_id_}}},
                    {"customName", name},
                    {"connection", connection}};
    for (auto& [key, value] : extra.items()) request[key] = value;
    return {{"request", request}};
  }

  std::size_t profile_count() {
    return std::stoul(rows(*store_, "SELECT COUNT(*) FROM connection_profiles WHERE is_sample = 0")[0]);
  }

  std::shared_ptr<FakePostgresClient> client(std::size_t index) {
    std::lock_guard lock(mutex_);
    return clients_.at(index);
  }

  // The registered PostgreSQL session of a profile, or null.
  std::shared_ptr<connections::LiveSession> postgres_session(const std::string& profile_id) {
    auto found = runtime::Runtime::shared().block_on(manager_->current_postgres_session(profile_id));
    return found.ok() ? *found : nullptr;
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<profiles::SecureStorageManager> secure_;
  std::shared_ptr<connections::ConnectionManager> manager_;
  std::shared_ptr<FakeMysqlConnection> mysql_ = std::make_shared<FakeMysqlConnection>();
  std::string workspace_id_;
  std::string environment_id_;
  std::atomic<int> postgres_opens_{0};
  std::atomic<bool> refuse_connections_{false};
  std::atomic<bool> fail_read_only_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakePostgresClient>> clients_;
  std::vector<std::string> seen_passwords_;
  std::vector<bool> read_only_flags_;  // as the PostgreSQL opener was called
};

TEST_F(ProfileSaveCommands, bootstrap_mode_refuses_before_any_connection_attempt) {
  auto refused = call(app_, "save_postgres_profile", save_request("Orders"));
  ASSERT_TRUE(refused->rejected);
  EXPECT_EQ(refused->rejected->dump(),
            R"({"code":"secure_storage_required","message":"Secure storage must be activated before saving a )"
            R"(connection."})");
  EXPECT_EQ(postgres_opens_, 0);
  EXPECT_EQ(profile_count(), 0u);
}

TEST_F(ProfileSaveCommands, a_locked_postgres_profile_gets_a_read_only_session_and_an_unlocked_one_does_not) {
  secure();
  struct Case {
    const char* name;
    Json extra;
    std::vector<std::string> batches;
  };
  const std::vector<Case> cases = {
      {"no lock given: locked", Json::object(), {kLockedStatement}},
      {"null lock: locked", {{"locked", nullptr}}, {kLockedStatement}},
      {"unlocked", {{"locked", false}}, {}},
  };
  for (std::size_t case_idx = 0; case_idx < cases.size(); ++case_idx) {
    const Case& test = cases[case_idx];
    SCOPED_TRACE(test.name);
    auto saved = call(app_, "save_postgres_profile", save_request(test.name, Json(), test.extra));
    ASSERT_TRUE(saved->resolved) << saved->rejected->dump();
    const std::string id = (*saved->resolved)["profileId"];
    EXPECT_EQ(saved->resolved->dump(),
              Json({{"profileId", id},
                    {"workspaceId", workspace_id_},
                    {"environmentId", environment_id_},
                    {"status", {{"profileId", id}, {"state", "connected"}, {"message", nullptr}}}})
                  .dump());
    EXPECT_EQ(client(case_idx)->batches_now(), test.batches);
    auto session = postgres_session(id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->client().get(), static_cast<connections::PostgresClient*>(client(case_idx).get()));
  }

  // Re-saving with "locked": false keeps the stored lock, so the new
  // session is read-only again and replaces the old one, which closes.
  const std::string id = rows(*store_, "SELECT id FROM connection_profiles WHERE custom_name = 'unlocked'")[0];
  ASSERT_TRUE(store_->set_profile_locked(id, true).ok());
  auto resaved = call(app_, "save_postgres_profile", save_request("unlocked", Json(), {{"profileId", id},
                                                                                      {"locked", false}}));
  ASSERT_TRUE(resaved->resolved) << resaved->rejected->dump();
  EXPECT_EQ(client(3)->batches_now(), std::vector<std::string>{kLockedStatement});
  EXPECT_TRUE(client(2)->closed);
  EXPECT_EQ(postgres_session(id)->client().get(), static_cast<connections::PostgresClient*>(client(3).get()));
  // Saves always open with read-only off; the statement comes afterwards.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(read_only_flags_, std::vector<bool>(4, false));
}

TEST_F(ProfileSaveCommands, a_failing_read_only_statement_leaves_the_profile_stored_but_not_connected) {
  secure();
  fail_read_only_ = true;
  auto failed = call(app_, "save_postgres_profile", save_request("Orders"));
  ASSERT_TRUE(failed->rejected);
  EXPECT_EQ(failed->rejected->dump(),
            R"({"code":"sql_execution_failed","message":"PostgreSQL could not execute this SQL statement."})");
  EXPECT_EQ(profile_count(), 1u);
  EXPECT_TRUE(client(0)->closed);
  const std::string id = rows(*store_, "SELECT id FROM connection_profiles WHERE is_sample = 0")[0];
  EXPECT_FALSE(postgres_session(id));
}

TEST_F(ProfileSaveCommands, refusals_leave_the_stored_profile_and_its_session_untouched) {
  secure();
  auto first = call(app_, "save_postgres_profile", save_request("Orders"));
  ASSERT_TRUE(first->resolved);
  const std::string id = (*first->resolved)["profileId"];
  const auto before = rows(*store_, "SELECT * FROM connection_profiles ORDER BY id");

  // A connection that cannot be opened.
  refuse_connections_ = true;
  auto refused = call(app_, "save_postgres_profile",
                      save_request("Renamed", {{"host", "db2"}, {"port", 5432}, {"database", "app"},
                                               {"username", "app"}, {"password", "other"}, {"sslMode", "prefer"},
                                               {"connectTimeoutSeconds", 5}},
                                   {{"profileId", id}}));
  ASSERT_TRUE(refused->rejected);
  EXPECT_EQ((*refused->rejected)["code"], "connection_refused");
  refuse_connections_ = false;

  // A name taken in the environment: refused after the connection test,
  // whose connection is closed again.
  auto taken = call(app_, "save_postgres_profile", save_request(" ORDERS "));
  ASSERT_TRUE(taken->rejected);
  EXPECT_EQ(taken->rejected->dump(),
            R"({"code":"duplicate_profile_name","message":"A connection with this name already exists in the )"
            R"(environment."})");
  EXPECT_TRUE(client(1)->closed);

  // The application preparing to close: refused at the change lock.
  manager_->shutdown_state().phase_cell()->store(static_cast<std::uint8_t>(shutdown::Phase::reserved));
  auto closing = call(app_, "save_postgres_profile", save_request("Orders", Json(), {{"profileId", id}}));
  ASSERT_TRUE(closing->rejected);
  EXPECT_EQ(closing->rejected->dump(),
            R"({"code":"sql_transaction_invalid_state","message":"Orvane is preparing to close or install an )"
            R"(update. New SQL work is paused."})");
  EXPECT_TRUE(client(2)->closed);

  EXPECT_EQ(rows(*store_, "SELECT * FROM connection_profiles ORDER BY id"), before);
  auto session = postgres_session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->client().get(), static_cast<connections::PostgresClient*>(client(0).get()));
  EXPECT_FALSE(client(0)->closed);
}

TEST_F(ProfileSaveCommands, a_resave_reads_the_stored_password_before_connecting_and_only_for_the_same_server) {
  secure();
  auto first = call(app_, "save_postgres_profile", save_request("Orders"));
  ASSERT_TRUE(first->resolved);
  const std::string id = (*first->resolved)["profileId"];
  Json blank = {{"host", " db "}, {"port", 5432}, {"database", "other"}, {"username", "app"},
                {"sslMode", "prefer"}, {"connectTimeoutSeconds", 5}};
  auto same = call(app_, "save_postgres_profile", save_request("Orders", blank, {{"profileId", id}}));
  ASSERT_TRUE(same->resolved) << same->rejected->dump();
  blank["port"] = 5433;
  auto moved = call(app_, "save_postgres_profile", save_request("Orders", blank, {{"profileId", id}}));
  ASSERT_TRUE(moved->resolved) << moved->rejected->dump();
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(seen_passwords_, (std::vector<std::string>{"secret", "secret", "<none>"}));
  }
  // Not kept for the new port either.
  EXPECT_EQ(rows(*store_, "SELECT IFNULL(password, 'NULL') FROM connection_profiles WHERE id = '" + id + "'"),
            std::vector<std::string>{"NULL"});

  // A profile that is gone: with a blank secret the store read refuses it
  // before any connection; with every secret given, the store write does,
  // after the connection test.
  const int opens = postgres_opens_;
  auto gone = call(app_, "save_postgres_profile",
                   save_request("Gone", blank, {{"profileId", "00000000-0000-4000-8000-000000000000"}}));
  ASSERT_TRUE(gone->rejected);
  EXPECT_EQ((*gone->rejected)["code"], "profile_not_found");
  EXPECT_EQ(postgres_opens_, opens);
  blank["password"] = "given";
  gone = call(app_, "save_postgres_profile",
              save_request("Gone", blank, {{"profileId", "00000000-0000-4000-8000-000000000000"}}));
  ASSERT_TRUE(gone->rejected);
  EXPECT_EQ((*gone->rejected)["code"], "profile_not_found");
  EXPECT_EQ(postgres_opens_, opens + 1);
}

TEST_F(ProfileSaveCommands, mysql_falls_back_to_the_older_read_only_statement_and_sqlserver_keeps_a_flag) {
  secure();
  mysql_->refused = {"SET SESSION transaction_read_only = ON"};
  for (const char* command : {"save_mysql_profile", "save_mariadb_profile"}) {
    auto saved = call(app_, command, save_request(command));
    ASSERT_TRUE(saved->resolved) << command << ": " << saved->rejected->dump();
    auto session =
        runtime::Runtime::shared().block_on(manager_->mysql_session((*saved->resolved)["profileId"].get<std::string>()));
    ASSERT_TRUE(session) << command;
    EXPECT_TRUE(session->read_only);
  }
  EXPECT_EQ(mysql_->statements, (std::vector<std::string>{"SET SESSION transaction_read_only = ON",
                                                          "SET SESSION tx_read_only = 1",
                                                          "SET SESSION transaction_read_only = ON",
                                                          "SET SESSION tx_read_only = 1"}));

  // Both refused: the second refusal, mapped as a connection failure (a
  // server error other than the login ones), is the answer, worded for the
  // engine, and the profile is stored without a session.
  mysql_->refused.insert("SET SESSION tx_read_only = 1");
  auto failed = call(app_, "save_mysql_profile", save_request("Refused"));
  ASSERT_TRUE(failed->rejected);
  EXPECT_EQ((*failed->rejected)["code"], "connection_server_rejected");
  EXPECT_EQ((*failed->rejected)["message"], "MySQL rejected the connection.");
  const std::string refused_id = rows(*store_, "SELECT id FROM connection_profiles WHERE custom_name = 'Refused'")[0];
  EXPECT_FALSE(runtime::Runtime::shared().block_on(manager_->mysql_session(refused_id)));

  struct Case {
    Json extra;
    bool read_only;
  };
  for (const Case& test : {Case{Json::object(), true}, Case{{{"locked", false}}, false}}) {
    auto saved = call(app_, "save_sqlserver_profile", save_request("Server " + test.extra.dump(), Json(), test.extra));
    ASSERT_TRUE(saved->resolved) << saved->rejected->dump();
    auto session = runtime::Runtime::shared().block_on(manager_->sqlserver_session((*saved->resolved)["profileId"].get<std::string>()));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->read_only, test.read_only);
  }
}

TEST_F(ProfileSaveCommands, connect_reuses_the_saved_session_and_disconnect_answers_offline) {
  secure();
  auto saved = call(app_, "save_postgres_profile", save_request("Orders"));
  ASSERT_TRUE(saved->resolved);
  const std::string id = (*saved->resolved)["profileId"];
  const Json connected = {{"profileId", id}, {"state", "connected"}, {"message", nullptr}};
  const Json offline = {{"profileId", id}, {"state", "offline"}, {"message", "Disconnected"}};

  auto connect = call(app_, "connect_saved_profile", {{"profileId", id}});
  ASSERT_TRUE(connect->resolved);
  EXPECT_EQ(*connect->resolved, connected);
  EXPECT_EQ(postgres_opens_, 1);  // the save's own session is reused

  for (int round = 0; round < 2; ++round) {
    auto disconnect = call(app_, "disconnect_saved_profile", {{"profileId", id}});
    ASSERT_TRUE(disconnect->resolved);
    EXPECT_EQ(*disconnect->resolved, offline);
  }
  EXPECT_TRUE(client(0)->closed);

  connect = call(app_, "connect_saved_profile", {{"profileId", id}});
  ASSERT_TRUE(connect->resolved);
  EXPECT_EQ(postgres_opens_, 2);
  // A disconnect while the application prepares to close is refused and
  // leaves the session alone.
  manager_->shutdown_state().phase_cell()->store(static_cast<std::uint8_t>(shutdown::Phase::reserved));
  auto refused = call(app_, "disconnect_saved_profile", {{"profileId", id}});
  ASSERT_TRUE(refused->rejected);
  EXPECT_EQ((*refused->rejected)["code"], "sql_transaction_invalid_state");
  EXPECT_FALSE(client(1)->closed);
}

}  // namespace
}  // namespace orvane::commands
