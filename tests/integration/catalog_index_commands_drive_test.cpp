// The catalog index commands through the headless driver: before any job a
// PostgreSQL session's snapshot is empty and incomplete; the snapshot leaves
// the system schemas out unless asked for (exact, case-sensitive names: a
// user schema "Pg_catalog" stays) and keeps one order either way; a SQLite
// profile is answered with its one-pass index, no job and no batch event.
#include "drive_session.hpp"
#include "drive_support.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "contracts/profiles.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sqlite/connection.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
namespace cn = orvane::connections;
namespace rt = orvane::runtime;
using namespace std::chrono_literals;

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

constexpr const char* kBatchEvent = "postgres-catalog-index-batch";
constexpr const char* kPostgresProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0a21";
constexpr const char* kSqliteProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0a22";

class CatalogIndexCommandsDrive : public DriveTest {
 protected:
  std::unique_ptr<orvane::profiles::ProfileStore> open_store() {
    orvane::profiles::FileBootstrapKeyStore keys;
    auto key = keys.read(data_dir() / orvane::profiles::kBootstrapKeyFileName);
    EXPECT_TRUE(key.ok() && key->has_value());
    if (!key.ok() || !key->has_value()) return nullptr;
    auto store = orvane::profiles::ProfileStore::open_verified(data_dir() / orvane::profiles::kStoreFileName, **key,
                                                               true);
    EXPECT_TRUE(store.ok());
    if (!store.ok()) return nullptr;
    return std::move(*store);
  }

  void TearDown() override {
    if (!database_.empty()) {
      auto admin = open("postgres");
      if (admin)
        (void)rt::Runtime::shared().block_on(
            admin->client()->simple_batch("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
    }
    DriveTest::TearDown();
  }

  bool start_postgres() {
    host_ = environment_value("ORVANE_TEST_PG_HOST");
    port_ = environment_value("ORVANE_TEST_PG_PORT");
    user_ = environment_value("ORVANE_TEST_PG_USER");
    return host_ && port_ && user_;
  }

  std::shared_ptr<cn::LiveSession> open(const std::string& database) {
    orvane::contracts::PostgresConnectionRequest request;
    request.host = *host_;
    request.port = static_cast<std::uint16_t>(std::stoi(*port_));
    request.database = database;
    request.username = *user_;
    request.ssl_mode = "disable";
    request.connect_timeout_seconds = 10;
    auto opened = rt::Runtime::shared().block_on(cn::open_postgres_connection_owned(std::move(request), false));
    if (!opened) return nullptr;
    return std::move(*opened).into_live_session("setup");
  }

  static void batch(const std::shared_ptr<cn::LiveSession>& session, const std::string& sql) {
    auto done = rt::Runtime::shared().block_on(session->client()->simple_batch(sql));
    ASSERT_TRUE(done.ok()) << sql;
  }

  void save_postgres_profile() {
    auto store = open_store();
    ASSERT_TRUE(store);
    const Json save = {
        {"workspace", {{"newName", "Tests"}, {"color", "violet"}}},
        {"environment", {{"newName", "Local"}}},
        {"customName", "Index commands"},
        {"connection",
         {{"host", *host_},
          {"port", std::stoi(*port_)},
          {"database", database_},
          {"username", *user_},
          {"sslMode", "disable"},
          {"connectTimeoutSeconds", 10}}},
    };
    auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(save.dump());
    ASSERT_TRUE(request.ok()) << request.error();
    auto saved = store->save_profile(*request, kPostgresProfile, "postgresql");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
  }

  void save_sqlite_profile(const std::string& path) {
    auto store = open_store();
    ASSERT_TRUE(store);
    const Json save = {
        {"workspace", {{"newName", "Files"}, {"color", "violet"}}},
        {"environment", {{"newName", "Local"}}},
        {"customName", "Shop file"},
        {"connection", {{"path", path}}},
    };
    auto request = orvane::json::read_text<orvane::contracts::SaveSqliteProfileRequest>(save.dump());
    ASSERT_TRUE(request.ok()) << request.error();
    auto storage = std::move(*request).into_storage_request();
    auto saved = store->save_profile(storage, kSqliteProfile, "sqlite");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
  }

  std::optional<std::string> host_, port_, user_;
  std::string database_;
};

Json snapshot_of(DriveSession& session, const char* profile_id, bool show_system_objects) {
  Json answer = session.call("get_postgres_catalog_snapshot",
                             {{"profileId", profile_id}, {"showSystemObjects", show_system_objects}});
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : Json::object();
}

bool is_system(const Json& object) {
  if (object["schemaName"].is_null()) return false;
  const std::string schema = object["schemaName"].get<std::string>();
  return schema == "pg_catalog" || schema == "information_schema" || schema.starts_with("pg_toast") ||
         schema.starts_with("pg_temp");
}

TEST_F(CatalogIndexCommandsDrive, snapshots_start_empty_and_leave_system_schemas_out_unless_asked) {
  if (!start_postgres()) {
    if (environment_value("ORVANE_REQUIRE_SERVERS") == "1") FAIL() << "ORVANE_TEST_PG_* are not set";
    GTEST_SKIP() << "no PostgreSQL test server (ORVANE_TEST_PG_* unset)";
  }
  database_ = "orvane_index_commands_" + std::to_string(::getpid());
  {
    auto admin = open("postgres");
    ASSERT_TRUE(admin);
    batch(admin, "DROP DATABASE IF EXISTS " + database_);
    batch(admin, "CREATE DATABASE " + database_);
    auto setup = open(database_);
    ASSERT_TRUE(setup);
    batch(setup, "CREATE SCHEMA \"Pg_catalog\"; CREATE TABLE \"Pg_catalog\".lookalike (id integer);");
  }
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile());
  DriveSession session(env());

  // Before any job: connected, nothing indexed, nothing complete.
  const Json empty = snapshot_of(session, kPostgresProfile, false);
  EXPECT_EQ(empty["profileId"], kPostgresProfile);
  EXPECT_EQ(empty["objects"], Json::array());
  EXPECT_EQ(empty["indexGeneration"], 0);
  EXPECT_EQ(empty["completeness"]["complete"], false);
  EXPECT_EQ(empty["completeness"]["pendingFamilies"].size(), 15u);
  EXPECT_EQ(empty["completeness"]["unavailable"], Json::array());

  Json started = session.call("start_postgres_catalog_index",
                              {{"profileId", kPostgresProfile}, {"showSystemObjects", true}, {"refresh", false}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string job_id = started["ok"]["jobId"].get<std::string>();
  ASSERT_EQ(job_id.size(), std::string("catalog-").size() + 36);
  EXPECT_EQ(job_id[8 + 14], '4');  // a version-4 UUID
  EXPECT_EQ(job_id.find_first_of("ABCDEF"), std::string::npos);

  Json with_system;
  for (int attempt = 0; attempt < 200; ++attempt) {
    with_system = snapshot_of(session, kPostgresProfile, true);
    if (with_system["completeness"]["complete"] == true) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(with_system["completeness"]["complete"], true) << with_system.dump();
  const Json without_system = snapshot_of(session, kPostgresProfile, false);

  // The filtered list is exactly the full one without the system schemas, in
  // the same order.
  Json expected = Json::array();
  std::size_t system_objects = 0;
  for (const auto& object : with_system["objects"]) {
    if (is_system(object))
      ++system_objects;
    else
      expected.push_back(object);
  }
  EXPECT_GT(system_objects, 100u);
  EXPECT_EQ(without_system["objects"], expected);
  EXPECT_EQ(without_system["indexGeneration"], with_system["indexGeneration"]);
  bool lookalike = false;
  for (const auto& object : without_system["objects"])
    lookalike = lookalike || (object["schemaName"] == "Pg_catalog" && object["name"] == "lookalike");
  EXPECT_TRUE(lookalike);
}

TEST_F(CatalogIndexCommandsDrive, a_sqlite_profile_gets_its_one_pass_index_and_no_job) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const auto path = home_ / "shop.db";
  {
    auto file = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->exec("CREATE TABLE orders (id INTEGER PRIMARY KEY, placed TEXT);").ok());
  }
  ASSERT_NO_FATAL_FAILURE(save_sqlite_profile(path.string()));
  DriveSession session(env());

  for (const bool refresh : {false, true}) {
    Json started = session.call("start_postgres_catalog_index",
                                {{"profileId", kSqliteProfile}, {"showSystemObjects", false}, {"refresh", refresh}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    EXPECT_EQ(started["ok"]["protocolVersion"], 1);
    EXPECT_TRUE(started["ok"]["jobId"].is_null());
    const Json& snapshot = started["ok"]["snapshot"];
    EXPECT_EQ(snapshot["profileId"], kSqliteProfile);
    bool orders = false, placed = false;
    for (const auto& object : snapshot["objects"]) {
      orders = orders || (object["name"] == "orders" && object["reference"]["kind"] == "table");
      placed = placed || (object["name"] == "placed" && object["reference"]["kind"] == "column");
    }
    EXPECT_TRUE(orders && placed) << snapshot.dump();
  }
  const Json snapshot = snapshot_of(session, kSqliteProfile, false);
  EXPECT_FALSE(snapshot["objects"].empty());

  for (const auto& line : session.lines())
    EXPECT_FALSE(line.contains("event") && line["event"] == kBatchEvent) << line.dump();
}

}  // namespace
