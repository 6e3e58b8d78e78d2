// The object tree and the editor schema list through the headless driver:
// PostgreSQL profiles on two databases of the test server (made here and
// dropped again) and a SQLite profile on a real file. Checks what the window
// gets: schemas in identifier order (Alpha, Beta, beta), empty schemas kept,
// a partitioned table once without its partitions, views and system schemas
// left out, the cached tree until a refresh, one tree per profile, the
// schema list with the server's default, and the engine check of the schema
// list. Skipped when the ORVANE_TEST_PG_* variables are missing.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "core/sqlite/connection.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using namespace std::chrono_literals;

constexpr const char* kTreeDatabase = "orvane_tree_one";
constexpr const char* kOtherDatabase = "orvane_tree_two";

// Runs SQL as the test server's superuser on one database.
bool run_sql(const std::string& database, const std::string& sql) {
  return orvane::testing::superuser_sql(database, sql, "orvane-tree-test").has_value();
}

class ObjectTreeDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
  }

  bool has_server() const { return server_.has_value(); }

  void make_databases() {
    made_databases_ = true;
    for (const char* database : {kTreeDatabase, kOtherDatabase}) {
      run_sql("postgres", std::string("DROP DATABASE IF EXISTS ") + database + " WITH (FORCE)");
      ASSERT_TRUE(run_sql("postgres", std::string("CREATE DATABASE ") + database));
    }
    ASSERT_TRUE(run_sql(kTreeDatabase,
                        "CREATE SCHEMA beta; CREATE SCHEMA \"Alpha\"; CREATE SCHEMA \"Beta\";"
                        "CREATE SCHEMA my_pg_temp; CREATE SCHEMA pgxtemp;"
                        "CREATE TABLE beta.zeta (id int); CREATE TABLE beta.\"Apple\" (id int);"
                        "CREATE TABLE beta.apple (id int);"
                        "CREATE TABLE \"Beta\".events (id int, at date) PARTITION BY RANGE (at);"
                        "CREATE TABLE \"Beta\".events_2024 PARTITION OF \"Beta\".events"
                        "  FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');"
                        "CREATE VIEW \"Beta\".recent AS SELECT 1 AS one;"
                        "CREATE MATERIALIZED VIEW \"Beta\".counted AS SELECT 1 AS one;"
                        "CREATE SEQUENCE \"Beta\".numbers;"
                        "CREATE TABLE public.plain (id int);"));
    ASSERT_TRUE(run_sql(kOtherDatabase, "CREATE SCHEMA other; CREATE TABLE other.only_here (id int);"));
  }

  void TearDown() override {
    if (made_databases_) {
      for (const char* database : {kTreeDatabase, kOtherDatabase})
        run_sql("postgres", std::string("DROP DATABASE IF EXISTS ") + database + " WITH (FORCE)");
    }
    DriveTest::TearDown();
  }

  void save_postgres_profile(const std::string& profile_id, const std::string& database) {
    ASSERT_TRUE(orvane::testing::save_postgres_profile(
        data_dir(), *server_,
        {.workspace = "Tests " + profile_id, .custom_name = "Tree " + database, .database = database}, profile_id));
  }

  void save_sqlite_profile(const std::string& profile_id, const std::string& path) {
    ASSERT_TRUE(orvane::testing::save_sqlite_profile(data_dir(), profile_id, path, "Shop file"));
  }

  std::optional<orvane::testing::PostgresServer> server_;
  bool made_databases_ = false;  // only the test that made them drops them
};

// "schema: table table/p | ..." of a reply's tree.
std::string outline(const Json& catalog) {
  std::string out;
  for (const auto& schema : catalog["schemas"]) {
    if (!out.empty()) out += " | ";
    out += schema["name"].get<std::string>() + ":";
    for (const auto& table : schema["tables"])
      out += " " + table["name"].get<std::string>() + (table["kind"] == "partitionedTable" ? "/p" : "");
  }
  return out;
}

constexpr const char* kOne = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0101";
constexpr const char* kTwo = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0102";
constexpr const char* kFile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0103";

TEST_F(ObjectTreeDrive, postgres_tree_is_ordered_cached_refreshed_and_kept_per_profile) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  ASSERT_NO_FATAL_FAILURE(make_databases());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile(kOne, kTreeDatabase));
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile(kTwo, kOtherDatabase));

  DriveSession session(env());
  Json first = session.call("list_postgres_tables", {{"profileId", kOne}, {"refresh", false}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const Json& tree = first["ok"];
  EXPECT_EQ(tree["profileId"], kOne);
  EXPECT_EQ(tree.begin().key(), "profileId");
  ASSERT_TRUE(tree["sessionGeneration"].is_string());
  ASSERT_TRUE(tree["loadedAt"].is_string());
  // Empty schemas are kept; partitions, views, materialized views, sequences
  // and schemas starting like pg_temp/pg_toast (LIKE's underscore matches
  // any character, so pgxtemp goes too) are left out.
  EXPECT_EQ(outline(tree), "Alpha: | Beta: events/p | beta: Apple apple zeta | my_pg_temp: | public: plain");

  Json cached = session.call("list_postgres_tables", {{"profileId", kOne}, {"refresh", false}});
  ASSERT_TRUE(cached.contains("ok")) << cached.dump();
  EXPECT_EQ(cached["ok"], tree);  // same loadedAt: nothing was read

  ASSERT_TRUE(run_sql(kTreeDatabase, "CREATE TABLE \"Alpha\".added (id int)"));
  Json still = session.call("list_postgres_tables", {{"profileId", kOne}, {"refresh", false}});
  ASSERT_TRUE(still.contains("ok"));
  EXPECT_EQ(still["ok"], tree);
  std::this_thread::sleep_for(5ms);  // a later millisecond for loadedAt
  Json refreshed = session.call("list_postgres_tables", {{"profileId", kOne}, {"refresh", true}});
  ASSERT_TRUE(refreshed.contains("ok")) << refreshed.dump();
  EXPECT_EQ(outline(refreshed["ok"]).rfind("Alpha: added | Beta: events/p", 0), 0u);
  EXPECT_NE(refreshed["ok"]["loadedAt"], tree["loadedAt"]);
  EXPECT_EQ(refreshed["ok"]["sessionGeneration"], tree["sessionGeneration"]);

  Json other = session.call("list_postgres_tables", {{"profileId", kTwo}, {"refresh", false}});
  ASSERT_TRUE(other.contains("ok")) << other.dump();
  EXPECT_EQ(outline(other["ok"]), "other: only_here | public:");
  EXPECT_EQ(other["ok"]["profileId"], kTwo);
  EXPECT_NE(other["ok"]["sessionGeneration"], tree["sessionGeneration"]);

  Json schemas = session.call("list_postgres_editor_schemas", {{"profileId", kOne}});
  ASSERT_TRUE(schemas.contains("ok")) << schemas.dump();
  EXPECT_EQ(schemas["ok"], Json({{"profileId", kOne},
                                 {"schemas", {"Alpha", "Beta", "beta", "my_pg_temp", "public"}},
                                 {"serverDefault", "public"}}));

  Json missing_flag = session.call("list_postgres_tables", {{"profileId", kOne}});
  ASSERT_TRUE(missing_flag.contains("err")) << missing_flag.dump();

  Json unknown = session.call("list_postgres_tables", {{"profileId", "no-such-profile"}, {"refresh", false}});
  ASSERT_TRUE(unknown.contains("err")) << unknown.dump();
  EXPECT_EQ(unknown["err"]["code"], "profile_not_found");
}

TEST_F(ObjectTreeDrive, sqlite_profile_lists_main_and_refuses_the_schema_list) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const auto path = home_ / "shop.db";
  {
    auto file = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->exec("CREATE TABLE orders (id INTEGER); CREATE TABLE Customers (id INTEGER);").ok());
  }
  ASSERT_NO_FATAL_FAILURE(save_sqlite_profile(kFile, path.string()));

  DriveSession session(env());
  Json tree = session.call("list_postgres_tables", {{"profileId", kFile}, {"refresh", false}});
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  EXPECT_EQ(outline(tree["ok"]), "main: Customers orders");

  Json schemas = session.call("list_postgres_editor_schemas", {{"profileId", kFile}});
  ASSERT_TRUE(schemas.contains("err")) << schemas.dump();
  EXPECT_EQ(schemas["err"]["code"], "sql_unsupported_engine");
  EXPECT_EQ(schemas["err"]["message"], "This database engine doesn't support this.");
}

}  // namespace
