// The catalog index commands through the headless driver: before any job a
// PostgreSQL session's snapshot is empty and incomplete; the snapshot leaves
// the system schemas out unless asked for (exact, case-sensitive names: a
// user schema "Pg_catalog" stays) and keeps one order either way; a SQLite
// profile is answered with its one-pass index, no job and no batch event.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/sqlite/connection.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
namespace cn = orvane::connections;
namespace rt = orvane::runtime;
using namespace std::chrono_literals;

constexpr const char* kBatchEvent = "postgres-catalog-index-batch";
constexpr const char* kPostgresProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0a21";
constexpr const char* kSqliteProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0a22";

class CatalogIndexCommandsDrive : public DriveTest {
 protected:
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
    server_ = orvane::testing::postgres_server();
    return server_.has_value();
  }

  std::shared_ptr<cn::LiveSession> open(const std::string& database) {
    auto request = orvane::testing::postgres_connection_request(*server_, database);
    auto opened = rt::Runtime::shared().block_on(cn::open_postgres_connection_owned(std::move(request), false));
    if (!opened) return nullptr;
    return std::move(*opened).into_live_session("setup");
  }

  static void batch(const std::shared_ptr<cn::LiveSession>& session, const std::string& sql) {
    auto done = rt::Runtime::shared().block_on(session->client()->simple_batch(sql));
    ASSERT_TRUE(done.ok()) << sql;
  }

  void save_postgres_profile() {
    ASSERT_TRUE(orvane::testing::save_postgres_profile(
        data_dir(), *server_, {.custom_name = "Index commands", .database = database_, .ssl_mode = "disable"},
        kPostgresProfile));
  }

  void save_sqlite_profile(const std::string& path) {
    ASSERT_TRUE(orvane::testing::save_sqlite_profile(data_dir(), kSqliteProfile, path, "Shop file"));
  }

  std::optional<orvane::testing::PostgresServer> server_;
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
  ORVANE_REQUIRE_POSTGRES(start_postgres());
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
