// The object tree: the PostgreSQL rows' mapping, ordering and grouping, the
// error mappings and queries of each engine, the editor schemas' default,
// the SQLite tree of a real file through the connection manager (cache,
// refresh, one tree per profile), the MySQL/MariaDB and SQL Server reads over
// fakes of their drivers (not part of this build yet), including a read that
// overruns its time limit, and the schema-history session lookup.
#include "core/connections/object_tree.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/editor_schemas.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/timer.hpp"
#include "core/sqlite/connection.hpp"
#include "fake_postgres.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace fs = std::filesystem;
using cn::ConnectionManager;
using cn::PostgresRow;
using cn::test_support::run;
using orvane::CommandErrorCode;
using orvane::Result;

constexpr const char* kMetadataFailed = "Orvane could not load table metadata.";
constexpr const char* kAuthorization = "The server does not allow this user to connect to the selected database.";

std::optional<std::string> text(const char* value) {
  return value ? std::optional<std::string>(value) : std::nullopt;
}

PostgresRow row(const char* schema, const char* table, const char* kind) { return {text(schema), text(table), text(kind)}; }

// "schema: table/kind, ..." for a whole tree.
std::string outline(const ct::PostgresCatalog& catalog) {
  std::string out;
  for (const auto& schema : catalog.schemas) {
    if (!out.empty()) out += " | ";
    out += schema.name + ":";
    for (const auto& table : schema.tables)
      out += " " + table.name + (table.kind == ct::PostgresTableKind::partitioned_table ? "/p" : "");
  }
  return out;
}

// --- PostgreSQL rows ---------------------------------------------------------------

TEST(ObjectTreeBuild, SortsWithIdentifierOrderAndGroupsByExactSchemaName) {
  const std::vector<PostgresRow> rows = {
      row("beta", "t1", "r"),      row("Beta", "Zed", "p"),  row("Beta", "apple", "r"),
      row("Alpha", nullptr, nullptr), row("Beta", "Apple", "r"), row("my_pg_temp", nullptr, nullptr),
  };
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  auto tree = cn::build_catalog("p1", "gen", rows, now);
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(outline(*tree), "Alpha: | Beta: Apple apple Zed/p | beta: t1 | my_pg_temp:");
  EXPECT_EQ(tree->profile_id, "p1");
  EXPECT_EQ(tree->session_generation, "gen");
  EXPECT_EQ(tree->loaded_at, "1700000000123");
}

TEST(ObjectTreeBuild, SchemaRowWithoutTableComesFirstAndRowOrderIsNotTrusted) {
  // A schema's own row sorted after its tables must not open a second schema.
  const std::vector<PostgresRow> rows = {row("s", "b", "r"), row("s", nullptr, nullptr), row("s", "a", "r")};
  auto tree = cn::build_catalog("p", "g", rows);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(outline(*tree), "s: a b");
}

TEST(ObjectTreeBuild, RowsThatDoNotMapFailTheWholeTree) {
  const std::vector<std::vector<PostgresRow>> cases = {
      {row(nullptr, nullptr, nullptr)},          // null schema
      {row("s", "t", "v")},                      // a view's kind
      {row("s", "t", "rr")},                     // more than one byte
      {row("s", "t", nullptr)},                  // a table without kind
      {row("s", "t", "r"), PostgresRow{text("s")}},  // too few columns
  };
  for (const auto& rows : cases) {
    auto tree = cn::build_catalog("p", "g", rows);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().code(), CommandErrorCode::metadata_query_failed);
    EXPECT_EQ(tree.error().message(), kMetadataFailed);
  }
}

TEST(ObjectTreeBuild, ClockBeforeTheEpochFails) {
  auto tree = cn::build_catalog("p", "g", {}, std::chrono::system_clock::time_point(-1s));
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().message(), kMetadataFailed);
}

TEST(ObjectTreeErrors, PrivilegeRefusalHasItsOwnMessage) {
  orvane::postgres_wire::DriverError refused;
  refused.server.emplace();
  refused.server->code = "42501";
  orvane::postgres_wire::DriverError other = refused;
  other.server->code = "42P01";
  orvane::postgres_wire::DriverError closed;
  closed.closed = true;
  EXPECT_EQ(cn::map_catalog_error(refused).message(),
            "The connected role is not allowed to read this part of the catalog.");
  EXPECT_EQ(cn::map_catalog_error(other).message(), kMetadataFailed);
  EXPECT_EQ(cn::map_catalog_error(closed).message(), kMetadataFailed);
  for (const auto* error : {&refused, &other, &closed})
    EXPECT_EQ(cn::map_catalog_error(*error).code(), CommandErrorCode::metadata_query_failed);
}

// --- MySQL/MariaDB and SQL Server pure parts -----------------------------------------

TEST(ObjectTreeEngines, DriverErrorNumbersMapToAuthorizationOrMetadata) {
  const struct {
    std::optional<std::int64_t> number;
    bool mysql_authorization;
    bool sqlserver_authorization;
  } cases[] = {{1227, true, false}, {1044, true, false}, {1045, false, false}, {229, false, true},
               {230, false, true},  {262, false, true},  {916, false, true},   {208, false, false},
               {std::nullopt, false, false}};
  for (const auto& c : cases) {
    const cn::DriverReadError error{c.number};
    const auto mysql = cn::mysql::map_tree_error(error);
    const auto sqlserver = cn::sqlserver::map_catalog_error(error);
    EXPECT_EQ(mysql.code(), c.mysql_authorization ? CommandErrorCode::connection_authorization_failed
                                                  : CommandErrorCode::metadata_query_failed);
    EXPECT_EQ(mysql.message(), c.mysql_authorization ? kAuthorization : kMetadataFailed);
    EXPECT_EQ(sqlserver.code(), c.sqlserver_authorization ? CommandErrorCode::connection_authorization_failed
                                                          : CommandErrorCode::metadata_query_failed);
  }
}

TEST(ObjectTreeEngines, TreeQueriesAreTheExactTexts) {
  EXPECT_EQ(cn::kPostgresTreeQuery.size(), 486u);
  EXPECT_EQ(cn::kPostgresTreeQuery.substr(0, 8), "\nSELECT ");
  // The SQL Server query: its trimmed schema filter in place.
  const std::string query = cn::sqlserver::catalog_query();
  EXPECT_EQ(query.find("{schema_filter}"), std::string::npos);
  EXPECT_NE(query.find("  AND schema_record.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest', 'db_owner',\n"
                       "    'db_accessadmin', 'db_securityadmin', 'db_ddladmin', 'db_backupoperator',\n"
                       "    'db_datareader', 'db_datawriter', 'db_denydatareader', 'db_denydatawriter')\n"
                       "ORDER BY schema_record.name, table_record.name\n"),
            std::string::npos);
  EXPECT_EQ(query.rfind("\nSELECT schema_record.name AS schema_name", 0), 0u);
  EXPECT_EQ(query.size(), 636u - 15u + 234u);
}

TEST(ObjectTreeEngines, SqlServerRowsTakeTextCellsAndReadTheFlagByType) {
  using Cell = cn::SqlServerCell;
  auto name = [](const char* value) { return Cell{Cell::Type::other, std::string(value), 0}; };
  const struct {
    Cell flag;
    bool partitioned;
  } flags[] = {{Cell{Cell::Type::bit, "1", 1}, true},    {Cell{Cell::Type::bit, "0", 0}, false},
               {Cell{Cell::Type::int32, "7", 7}, true},  {Cell{Cell::Type::uint8, "1", 1}, true},
               {Cell{Cell::Type::null, std::nullopt, 0}, false}, {Cell{Cell::Type::other, "1", 1}, false}};
  for (const auto& c : flags) {
    auto triples = cn::sqlserver::catalog_rows({{name("dbo"), name("t"), c.flag}});
    ASSERT_TRUE(triples.ok());
    EXPECT_EQ(std::get<2>(triples->front()), c.partitioned);
  }
  auto missing_flag = cn::sqlserver::catalog_rows({{name("dbo"), name("t")}});
  ASSERT_TRUE(missing_flag.ok());
  EXPECT_FALSE(std::get<2>(missing_flag->front()));
  auto null_name = cn::sqlserver::catalog_rows({{name("dbo"), Cell{Cell::Type::null, std::nullopt, 0}}});
  ASSERT_FALSE(null_name.ok());
  EXPECT_EQ(null_name.error().message(), kMetadataFailed);
}

TEST(ObjectTreeEngines, SqlServerAndMysqlTreesKeepTheServersOrder) {
  auto sqlserver = cn::sqlserver::build_catalog(
      "p", "g", {{"dbo", "b", false}, {"dbo", "a", true}, {"sales", "x", false}, {"dbo", "c", false}});
  ASSERT_TRUE(sqlserver.ok());
  EXPECT_EQ(outline(*sqlserver), "dbo: b a/p | sales: x | dbo: c");
  auto mysql = cn::mysql::build_catalog("p", "g", "", {"z", "a"});
  ASSERT_TRUE(mysql.ok());
  EXPECT_EQ(outline(*mysql), ": z a");
}

// --- Editor schemas -------------------------------------------------------------------

TEST(EditorSchemas, ServerDefaultFollowsTheUsersSchemaThenPublicThenTheFirst) {
  using Names = std::vector<std::string>;
  const struct {
    Names schemas;
    const char* user;
    std::optional<std::string> expected;
  } cases[] = {
      {{"public", "sales"}, "alice", "public"},
      {{"alice", "public", "sales"}, "alice", "alice"},
      {{"sales", "zeta"}, "alice", "sales"},
      {{}, "alice", std::nullopt},
      {{"Alice", "billing"}, "alice", "Alice"},  // no case-insensitive match: the first name
      {{"Reporting", "public"}, "reporting", "public"},
  };
  for (const auto& c : cases) EXPECT_EQ(cn::server_default_schema(c.schemas, c.user), c.expected) << c.user;
}

TEST(EditorSchemas, RecordWritesTheNullDefault) {
  ct::catalog::PostgresEditorSchemas schemas{"p", {}, std::nullopt};
  EXPECT_EQ(orvane::json::write(schemas), R"({"profileId":"p","schemas":[],"serverDefault":null})");
}

// --- SQLite on real files -----------------------------------------------------------------

class SqliteTree : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("orvane-tree-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path make_file(const std::string& name, const std::string& sql) {
    const fs::path path = folder_ / name;
    auto connection = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(connection.ok());
    EXPECT_TRUE(connection->exec(sql).ok());
    return path;
  }

  void register_file(ConnectionManager& manager, const std::string& profile_id, const fs::path& path) {
    cn::PreparedSqliteConnection prepared;
    prepared.path = path;
    run(manager.register_sqlite_prepared(std::move(prepared), profile_id));
  }

  fs::path folder_;
};

TEST_F(SqliteTree, ListsUserTablesByNameWithoutCaseAndSkipsInternalNames) {
  const auto path = make_file("shop.db",
                              "CREATE TABLE sqlite (id INTEGER); CREATE TABLE Beta (id INTEGER);"
                              "CREATE TABLE alpha (id INTEGER); CREATE TABLE sqlite1data (id INTEGER);"
                              "CREATE VIEW gamma AS SELECT 1; CREATE INDEX beta_id ON Beta(id);"
                              "INSERT INTO Beta VALUES (1), (2); ANALYZE;");
  auto tree = orvane::sqlite::build_catalog(path, "p", "g");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  // sqlite_stat1 (made by ANALYZE) and sqlite1data (the underscore matches
  // any one character) are left out; plain "sqlite" stays.
  EXPECT_EQ(outline(*tree), "main: alpha Beta sqlite");
  EXPECT_EQ(tree->profile_id, "p");
  EXPECT_EQ(tree->session_generation, "g");

  auto missing = orvane::sqlite::build_catalog(folder_ / "absent.db", "p", "g");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::connection_unavailable);
  EXPECT_EQ(missing.error().message(), "Orvane could not open the SQLite database file.");
}

TEST_F(SqliteTree, CachedTreeNeedsNoFileAndRefreshReadsAgain) {
  ConnectionManager manager;
  const auto path = make_file("cache.db", "CREATE TABLE first (id INTEGER);");
  register_file(manager, "lite", path);

  auto first = run(manager.list_postgres_tables("lite", false));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(outline(*first), "main: first");

  fs::rename(path, folder_ / "moved.db");
  auto cached = run(manager.list_postgres_tables("lite", false));
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(*cached, *first);  // same loadedAt: no read

  auto refreshed = run(manager.list_postgres_tables("lite", true));
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().code(), CommandErrorCode::connection_unavailable);
  auto still_cached = run(manager.list_postgres_tables("lite", false));
  ASSERT_TRUE(still_cached.ok());  // a failed read leaves the cache as it was
  EXPECT_EQ(*still_cached, *first);

  fs::rename(folder_ / "moved.db", path);
  {
    auto connection = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->exec("CREATE TABLE second (id INTEGER);").ok());
  }
  auto reread = run(manager.list_postgres_tables("lite", true));
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(outline(*reread), "main: first second");
  auto after = run(manager.list_postgres_tables("lite", false));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *reread);
}

TEST_F(SqliteTree, EachProfileGetsItsOwnTreeAndAReconnectionStartsEmpty) {
  ConnectionManager manager;
  register_file(manager, "one", make_file("one.db", "CREATE TABLE a (id INTEGER);"));
  register_file(manager, "two", make_file("two.db", "CREATE TABLE b (id INTEGER);"));
  auto one = run(manager.list_postgres_tables("one", false));
  auto two = run(manager.list_postgres_tables("two", false));
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_EQ(outline(*one), "main: a");
  EXPECT_EQ(outline(*two), "main: b");
  EXPECT_EQ(one->profile_id, "one");
  EXPECT_NE(one->session_generation, two->session_generation);

  // A new session for "one" (a reconnection): new generation, empty cache.
  register_file(manager, "one", folder_ / "two.db");
  auto again = run(manager.list_postgres_tables("one", false));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(outline(*again), "main: b");
  EXPECT_NE(again->session_generation, one->session_generation);

  auto nothing = run(manager.list_postgres_tables("none", false));
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().code(), CommandErrorCode::connection_session_not_found);
}

// --- MySQL/MariaDB and SQL Server over fakes of their drivers --------------------------------

// A stand-in for the MySQL/MariaDB and SQL Server drivers, which are not part
// of this build: scripted answers, counted calls, and a read that can hang.
class ScriptedDriver final : public cn::DriverConnection {
 public:
  std::optional<Result<cn::MysqlTreeRows, cn::DriverReadError>> mysql_answer;
  std::optional<Result<std::vector<cn::SqlServerRow>, cn::DriverReadError>> sqlserver_answer;
  bool hang = false;
  bool usable_after_cancel = false;
  bool answers_probe = true;
  std::atomic<int> reads{0};
  std::atomic<int> cancels{0};
  std::atomic<int> probes{0};

  orvane::runtime::Task<Result<cn::MysqlTreeRows, cn::DriverReadError>> mysql_tree() override {
    ++reads;
    if (hang) co_await orvane::runtime::sleep_for(1h);
    co_return *mysql_answer;
  }
  orvane::runtime::Task<Result<std::vector<cn::SqlServerRow>, cn::DriverReadError>> query_rows(
      std::string sql) override {
    ++reads;
    last_sql = sql;
    if (hang) co_await orvane::runtime::sleep_for(1h);
    co_return *sqlserver_answer;
  }
  orvane::runtime::Task<bool> cancel_running() override {
    ++cancels;
    co_return usable_after_cancel;
  }
  orvane::runtime::Task<bool> still_answers() override {
    ++probes;
    co_return answers_probe;
  }
  std::string last_sql;
};

void register_mysql(ConnectionManager& manager, const std::string& profile_id, std::shared_ptr<ScriptedDriver> driver) {
  cn::PreparedMysqlConnection prepared;
  prepared.connection = std::move(driver);
  run(manager.register_mysql_prepared(std::move(prepared), profile_id));
}

void register_sqlserver(ConnectionManager& manager, const std::string& profile_id,
                        std::shared_ptr<ScriptedDriver> driver) {
  cn::PreparedSqlServerConnection prepared;
  prepared.connection = std::move(driver);
  run(manager.register_sqlserver_prepared(std::move(prepared), profile_id));
}

cn::SqlServerCell cell(const char* value) { return {cn::SqlServerCell::Type::other, std::string(value), 0}; }
cn::SqlServerCell bit(bool value) { return {cn::SqlServerCell::Type::bit, value ? "1" : "0", value ? 1 : 0}; }

TEST(ObjectTreeDrivers, MysqlPageAndInspectorConnectionsLendBothLocksAndRefuseAClosedSession) {
  auto driver = std::make_shared<ScriptedDriver>();
  auto session = std::make_shared<cn::LiveMysqlSession>("gen", driver, false, false);
  session->flavour = cn::MysqlFlavour::mariadb;
  {
    auto page = run(session->page_connection());
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->connection, driver);
    EXPECT_EQ(page->session_id, "gen");
    EXPECT_TRUE(page->mariadb);
    // Both locks are held while the value lives.
    EXPECT_FALSE(session->page_lock.try_lock().has_value());
    EXPECT_FALSE(session->connection_lock.try_lock().has_value());
  }
  {
    auto inspector = run(session->inspector_connection());
    ASSERT_TRUE(inspector.ok()) << inspector.error().message();
    EXPECT_FALSE(session->inspector_lock.try_lock().has_value());
    EXPECT_FALSE(session->connection_lock.try_lock().has_value());
    EXPECT_TRUE(session->page_lock.try_lock().has_value()) << "the inspector leaves the page lock alone";
  }
  session->closed = true;
  auto page = run(session->page_connection());
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().code(), CommandErrorCode::connection_session_not_found);
  auto inspector = run(session->inspector_connection());
  ASSERT_FALSE(inspector.ok());
  EXPECT_EQ(inspector.error().message(), "This database session is no longer available.");
  // Nothing stays held after a refusal.
  EXPECT_TRUE(session->page_lock.try_lock().has_value());
  EXPECT_TRUE(session->inspector_lock.try_lock().has_value());
  EXPECT_TRUE(session->connection_lock.try_lock().has_value());
}

TEST(ObjectTreeDrivers, MysqlTreeIsOneSchemaCachedUntilRefresh) {
  ConnectionManager manager;
  auto driver = std::make_shared<ScriptedDriver>();
  driver->mysql_answer = cn::MysqlTreeRows{"shop", {"orders", "users"}};
  register_mysql(manager, "my", driver);
  auto first = run(manager.list_postgres_tables("my", false));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(outline(*first), "shop: orders users");
  auto cached = run(manager.list_postgres_tables("my", false));
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(*cached, *first);
  EXPECT_EQ(driver->reads.load(), 1);

  driver->mysql_answer = orvane::fail(cn::DriverReadError{1044});
  auto refused = run(manager.list_postgres_tables("my", true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::connection_authorization_failed);
  EXPECT_EQ(driver->reads.load(), 2);
  auto kept = run(manager.list_postgres_tables("my", false));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, *first);
}

TEST(ObjectTreeDrivers, SqlServerTreeMarksPartitionedTablesAndAFailedQueryChecksTheConnection) {
  ConnectionManager manager;
  auto driver = std::make_shared<ScriptedDriver>();
  driver->sqlserver_answer = std::vector<cn::SqlServerRow>{{cell("dbo"), cell("events"), bit(true)},
                                                           {cell("dbo"), cell("users"), bit(false)},
                                                           {cell("sales"), cell("orders"), bit(false)}};
  register_sqlserver(manager, "ms", driver);
  auto tree = run(manager.list_postgres_tables("ms", false));
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(outline(*tree), "dbo: events/p users | sales: orders");
  EXPECT_EQ(driver->last_sql, cn::sqlserver::catalog_query());

  // A failed query whose probe still answers keeps the session; one whose
  // probe fails marks it broken, and the next lookup no longer finds it.
  driver->sqlserver_answer = orvane::fail(cn::DriverReadError{229});
  auto refused = run(manager.list_postgres_tables("ms", true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kAuthorization);
  EXPECT_EQ(driver->probes.load(), 1);
  EXPECT_TRUE(run(manager.sqlserver_session("ms")));

  driver->sqlserver_answer = orvane::fail(cn::DriverReadError{});
  driver->answers_probe = false;
  auto broken = run(manager.list_postgres_tables("ms", true));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), kMetadataFailed);
  EXPECT_FALSE(run(manager.sqlserver_session("ms")));
}

// Both reads hang past the (15 s) tree time limit, side by side.
TEST(ObjectTreeDrivers, ReadsPastTheTimeLimitGiveTheConnectionUp) {
  const auto multiplier = orvane::connection_settings::TIMEOUT_MULTIPLIER.exchange(1);
  ConnectionManager manager;
  auto mysql = std::make_shared<ScriptedDriver>();
  mysql->hang = true;
  register_mysql(manager, "my", mysql);
  auto sqlserver = std::make_shared<ScriptedDriver>();
  sqlserver->hang = true;
  register_sqlserver(manager, "ms", sqlserver);

  auto mysql_read = orvane::runtime::test_support::start(manager.list_postgres_tables("my", false));
  auto sqlserver_read = orvane::runtime::test_support::start(manager.list_postgres_tables("ms", false));
  auto mysql_tree = orvane::runtime::test_support::outcome(mysql_read, 40s);
  auto sqlserver_tree = orvane::runtime::test_support::outcome(sqlserver_read, 40s);
  ASSERT_FALSE(mysql_tree.ok());
  EXPECT_EQ(mysql_tree.error().message(), kMetadataFailed);
  ASSERT_FALSE(sqlserver_tree.ok());
  EXPECT_EQ(sqlserver_tree.error().message(), kMetadataFailed);
  EXPECT_EQ(sqlserver->cancels.load(), 1);

  // Both sessions are gone: the next call finds no session at all.
  for (const char* profile : {"my", "ms"}) {
    auto next = run(manager.list_postgres_tables(profile, false));
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().code(), CommandErrorCode::connection_session_not_found) << profile;
  }
  orvane::connection_settings::TIMEOUT_MULTIPLIER = multiplier;
}

// --- Schema-history lookup -------------------------------------------------------------------

TEST(HistorySession, FindsTheEnginesInOrderAndRefusesALostPostgresSession) {
  ConnectionManager manager;
  cn::PreparedSqliteConnection sqlite;
  sqlite.path = "/tmp/orvane-history.db";
  run(manager.register_sqlite_prepared(std::move(sqlite), "both"));
  register_mysql(manager, "both", std::make_shared<ScriptedDriver>());
  register_mysql(manager, "my", std::make_shared<ScriptedDriver>());

  auto both = run(manager.history_session("both"));
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<cn::LiveSqliteSession>>(*both));
  auto my = run(manager.history_session("my"));
  ASSERT_TRUE(my.ok());
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<cn::LiveMysqlSession>>(*my));

  auto client = std::make_shared<cn::test_support::FakePostgresClient>();
  run(manager.register_prepared(cn::test_support::fake_prepared(client), "pg"));
  auto pg = run(manager.history_session("pg"));
  ASSERT_TRUE(pg.ok());
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<cn::LiveSession>>(*pg));
  client->closed = true;
  auto lost = run(manager.history_session("pg"));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(), "The database connection was lost. Reconnect to continue.");
  auto still = run(manager.history_session("pg"));  // refused, not evicted
  ASSERT_FALSE(still.ok());
  EXPECT_EQ(still.error().code(), CommandErrorCode::connection_unavailable);

  auto none = run(manager.history_session("nobody"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "This database session is no longer available.");
}

}  // namespace
