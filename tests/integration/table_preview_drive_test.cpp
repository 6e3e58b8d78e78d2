// The grid's table reads through the headless driver against the test
// PostgreSQL server: preview_postgres_table with a filter, sorts and a page
// size below the bound; a filter the server rejects, after which the next
// preview works; count_table_rows exact, on views, refused for a foreign
// table, a missing table and a filter that does not compile; a count that
// reaches its statement timeout answers no count and leaves the session
// usable at once; a preview whose catalog read stalls past the time limit
// times out, keeps the session and leaves no transaction behind. A SQLite
// file is counted and previewed through the same commands. Skipped when the
// ORVANE_TEST_PG_* variables are missing.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "core/sqlite/connection.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using namespace std::chrono_literals;

// One database per test process: ctest runs the tests of this file side by
// side.
const std::string& database_name() {
  static const std::string name = "orvane_table_preview_" + std::to_string(::getpid());
  return name;
}
constexpr const char* kProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0201";
constexpr const char* kFileProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0202";

// A superuser connection to one database of the test server, kept open.
struct ServerConnection : orvane::testing::SuperuserConnection {
  explicit ServerConnection(const std::string& database) : SuperuserConnection(database, "orvane-preview-test") {}
};

class TablePreviewDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
  }

  bool has_server() const { return server_.has_value(); }

  void make_database() {
    made_database_ = true;
    ServerConnection admin("postgres");
    admin.run(std::string("DROP DATABASE IF EXISTS ") + database_name() + " WITH (FORCE)");
    ASSERT_TRUE(admin.run(std::string("CREATE DATABASE ") + database_name()));
    ServerConnection shop(database_name());
    ASSERT_TRUE(shop.run(
        "CREATE TABLE items (id int PRIMARY KEY, name text, price numeric, payload bytea, tags text[]);"
        "INSERT INTO items SELECT n, 'item ' || n || CASE WHEN n % 10 = 0 THEN ' 50%' ELSE '' END, n * 1.5,"
        "  CASE WHEN n % 3 = 0 THEN NULL ELSE decode(repeat('ab', n % 7 + 1), 'hex') END, ARRAY['t' || n]"
        "  FROM generate_series(1, 150) AS n;"
        "CREATE VIEW cheap_items AS SELECT id, name FROM items WHERE price < 30;"
        "CREATE MATERIALIZED VIEW priced AS SELECT id, price FROM items;"
        "CREATE FUNCTION pause_row(int) RETURNS boolean LANGUAGE sql VOLATILE AS 'SELECT true FROM pg_sleep(0.1)';"
        "CREATE VIEW slow_items AS SELECT id FROM items WHERE pause_row(id);"
        "CREATE EXTENSION postgres_fdw;"
        "CREATE SERVER nowhere FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', port '1');"
        "CREATE FOREIGN TABLE remote_items (id int) SERVER nowhere;"));
  }

  void TearDown() override {
    if (made_database_) {
      ServerConnection admin("postgres");
      admin.run(std::string("DROP DATABASE IF EXISTS ") + database_name() + " WITH (FORCE)");
    }
    DriveTest::TearDown();
  }

  void save_postgres_profile() {
    ASSERT_TRUE(orvane::testing::save_postgres_profile(
        data_dir(), *server_, {.workspace = "Preview tests", .custom_name = "Shop", .database = database_name()},
        kProfile));
  }

  void save_sqlite_profile(const std::string& path) {
    ASSERT_TRUE(orvane::testing::save_sqlite_profile(data_dir(), kFileProfile, path, "Shop file"));
  }

  std::optional<orvane::testing::PostgresServer> server_;
  bool made_database_ = false;
};

Json preview_args(const std::string& search, Json extra = Json::object()) {
  Json args = {{"profileId", kProfile}, {"schemaName", "public"}, {"tableName", "items"},
               {"offset", 0},          {"searchQuery", search}};
  for (auto& [key, value] : extra.items()) args[key] = value;
  return args;
}

Json count_args(const std::string& table, const std::string& search) {
  return {{"profileId", kProfile}, {"schemaName", "public"}, {"tableName", table}, {"searchQuery", search}};
}

TEST_F(TablePreviewDrive, FilteredSortedPageThenARejectedFilterThenTheNextPage) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  ASSERT_NO_FATAL_FAILURE(make_database());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile());
  DriveSession session(env());

  Json page = session.call("preview_postgres_table",
                           preview_args("price > 10 and name ~ '50%'",
                                        {{"sorts", Json::array({{{"column", "name"}, {"direction", "desc"}}})},
                                         {"pageSize", 10}}));
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  const Json& preview = page["ok"];
  EXPECT_EQ(preview["profileId"], kProfile);
  EXPECT_EQ(preview["pageSize"], 25);
  EXPECT_NE(preview["querySql"].get<std::string>().find(
                R"(ORDER BY "items"."name" DESC NULLS FIRST, "items"."id" ASC LIMIT 26 OFFSET 0)"),
            std::string::npos)
      << preview["querySql"];
  EXPECT_EQ(preview["queryParameters"], Json::array({"10", "%50\\%%"}));
  // Rows 10, 20, ..., 150 carry " 50%"; price > 10 leaves out none of them.
  EXPECT_EQ(preview["rows"].size(), 15u);
  EXPECT_FALSE(preview["hasMore"].get<bool>());
  const std::string generation = preview["sessionGeneration"];

  // The old single-sort form and the default page size.
  Json plain = session.call("preview_postgres_table",
                            preview_args("", {{"sort", {{"column", "id"}, {"direction", "desc"}}}}));
  ASSERT_TRUE(plain.contains("ok")) << plain.dump();
  EXPECT_EQ(plain["ok"]["pageSize"], 100);
  EXPECT_TRUE(plain["ok"]["hasMore"].get<bool>());
  EXPECT_EQ(plain["ok"]["rows"][0]["cells"][0], "150");

  Json rejected = session.call("preview_postgres_table", preview_args("price <> 1"));
  ASSERT_TRUE(rejected.contains("err")) << rejected.dump();
  EXPECT_EQ(rejected["err"], Json({{"code", "table_preview_failed"},
                                   {"message", "Orvane could not load data from this table."}}));

  Json next = session.call("preview_postgres_table", preview_args(""));
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  EXPECT_EQ(next["ok"]["sessionGeneration"], generation);

  Json missing_offset = session.call("preview_postgres_table", {{"profileId", kProfile},
                                                                {"schemaName", "public"},
                                                                {"tableName", "items"},
                                                                {"searchQuery", ""}});
  ASSERT_TRUE(missing_offset.contains("err")) << missing_offset.dump();
  Json unknown = session.call("preview_postgres_table", preview_args("", {{"profileId", "no-such-profile"}}));
  ASSERT_TRUE(unknown.contains("err"));
  EXPECT_EQ(unknown["err"]["code"], "profile_not_found");
}

TEST_F(TablePreviewDrive, CountsAreExactAndATimedOutCountLeavesTheSessionReady) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  ASSERT_NO_FATAL_FAILURE(make_database());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile());
  DriveSession session(env());

  struct Case {
    const char* table;
    const char* search;
    std::optional<std::int64_t> count;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"items", "", 150, nullptr, nullptr},
      {"items", "price > 10 and name ~ '50%'", 15, nullptr, nullptr},
      {"cheap_items", "", 19, nullptr, nullptr},
      {"priced", "price >= 150", 51, nullptr, nullptr},
      {"remote_items", "", std::nullopt, "table_not_previewable", "This table or view cannot be previewed."},
      {"no_such_table", "", std::nullopt, "table_not_found", "This table is no longer available."},
      {"items", "price <> 1", std::nullopt, "table_preview_failed", "Orvane could not load data from this table."},
      {"items", "no_such_column = 1", std::nullopt, "table_preview_failed",
       "Orvane could not load data from this table."},
  };
  std::string generation;
  for (const auto& c : cases) {
    Json counted = session.call("count_table_rows", count_args(c.table, c.search));
    if (c.code) {
      ASSERT_TRUE(counted.contains("err")) << c.table << " " << counted.dump();
      EXPECT_EQ(counted["err"], Json({{"code", c.code}, {"message", c.message}})) << c.table;
      continue;
    }
    ASSERT_TRUE(counted.contains("ok")) << c.table << " " << counted.dump();
    const Json& reply = counted["ok"];
    EXPECT_EQ(reply.begin().key(), "sessionGeneration");
    EXPECT_EQ(reply["count"], *c.count) << c.table << " " << c.search;
    EXPECT_EQ(reply["timedOut"], false);
    if (generation.empty()) generation = reply["sessionGeneration"];
    EXPECT_EQ(reply["sessionGeneration"], generation);
  }

  // 150 rows at 0.1 s each: the 3 s statement timeout stops it.
  const auto started = std::chrono::steady_clock::now();
  Json slow = session.call("count_table_rows", count_args("slow_items", ""));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(slow.contains("ok")) << slow.dump();
  EXPECT_EQ(slow["ok"]["count"], nullptr);
  EXPECT_EQ(slow["ok"]["timedOut"], true);
  EXPECT_GE(slow["ok"]["elapsedMs"].get<std::uint64_t>(), 2900u);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(slow["ok"]["sessionGeneration"], generation);

  const auto next_started = std::chrono::steady_clock::now();
  Json next = session.call("preview_postgres_table", preview_args(""));
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - next_started, 2s);
  EXPECT_EQ(next["ok"]["sessionGeneration"], generation);
}

// The catalog reads run before any statement timeout applies; a lock on
// pg_class holds them until the preview's own 15 s limit passes. The session
// stays registered, its connection comes back out of any transaction, and
// the next preview works once the lock is gone.
TEST_F(TablePreviewDrive, APreviewPastItsTimeLimitIsCancelledAndRolledBackBeforeTheNext) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  ASSERT_NO_FATAL_FAILURE(make_database());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile());
  DriveSession session(env());
  Json first = session.call("preview_postgres_table", preview_args(""));
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const std::string generation = first["ok"]["sessionGeneration"];

  ServerConnection locker(database_name());
  ASSERT_TRUE(locker.run("BEGIN; LOCK TABLE pg_catalog.pg_class IN ACCESS EXCLUSIVE MODE"));
  const auto started = std::chrono::steady_clock::now();
  Json stalled = session.call("preview_postgres_table", preview_args(""), 60s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(stalled.contains("err")) << stalled.dump();
  EXPECT_EQ(stalled["err"], Json({{"code", "table_preview_timed_out"}, {"message", "The table preview timed out."}}));
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 40s);
  // The cancel request reached the server: nothing of ours still waits.
  ASSERT_TRUE(locker.run("ROLLBACK"));

  Json next = session.call("preview_postgres_table", preview_args("", {{"offset", 140}}));
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  EXPECT_EQ(next["ok"]["sessionGeneration"], generation);
  EXPECT_EQ(next["ok"]["rows"].size(), 10u);
  ServerConnection observer(database_name());
  EXPECT_EQ(observer.value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                           "application_name <> 'orvane-preview-test' AND state LIKE 'idle in transaction%'"),
            "0");
}

TEST_F(TablePreviewDrive, SqliteFileIsCountedAndPreviewedThroughTheSameCommands) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const auto path = home_ / "shop.db";
  {
    auto file = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->exec("CREATE TABLE orders (id INTEGER PRIMARY KEY, total REAL);"
                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40)"
                           "  INSERT INTO orders SELECT x, x * 2.5 FROM n;")
                    .ok());
  }
  ASSERT_NO_FATAL_FAILURE(save_sqlite_profile(path.string()));
  DriveSession session(env());
  Json counted = session.call("count_table_rows", {{"profileId", kFileProfile},
                                                   {"schemaName", "main"},
                                                   {"tableName", "orders"},
                                                   {"searchQuery", "total > 50"}});
  ASSERT_TRUE(counted.contains("ok")) << counted.dump();
  EXPECT_EQ(counted["ok"]["count"], 20);
  EXPECT_EQ(counted["ok"]["timedOut"], false);

  Json page = session.call("preview_postgres_table", {{"profileId", kFileProfile},
                                                      {"schemaName", "main"},
                                                      {"tableName", "orders"},
                                                      {"offset", 0},
                                                      {"searchQuery", "total > 50"}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  EXPECT_EQ(page["ok"]["rows"].size(), 20u);
  EXPECT_EQ(page["ok"]["sessionGeneration"], counted["ok"]["sessionGeneration"]);

  Json other_schema = session.call("count_table_rows", {{"profileId", kFileProfile},
                                                        {"schemaName", "temp"},
                                                        {"tableName", "orders"},
                                                        {"searchQuery", ""}});
  ASSERT_TRUE(other_schema.contains("err")) << other_schema.dump();
  EXPECT_EQ(other_schema["err"]["message"], "This SQLite table is no longer available.");
}

}  // namespace
