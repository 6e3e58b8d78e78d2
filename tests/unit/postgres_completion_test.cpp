// Editor completion: the PostgreSQL array and row decoding and the one-pass
// grouping, the MySQL/MariaDB and SQL Server row mappings, type labels and
// cell readers, and the dispatch of ConnectionManager::list_postgres_completion
// over fakes of the MySQL/MariaDB and SQL Server drivers (not part of this
// build yet): locks, time limits, driver errors and a session replaced while
// it is read. The PostgreSQL read itself is tested against the real server
// (tests/integration/postgres_completion_drive_test.cpp).
#include "core/connections/postgres_completion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sqlserver_reads.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/timer.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
using cn::ConnectionManager;
using cn::PostgresRow;
using cn::test_support::run;
using orvane::CommandErrorCode;
using orvane::Result;
using Strings = std::vector<std::string>;
using TextRow = std::vector<std::optional<std::string>>;

constexpr const char* kMetadataFailed = "Orvane could not load table metadata.";
constexpr const char* kAuthorization = "The server does not allow this user to connect to the selected database.";
constexpr const char* kSessionGone = "This database session is no longer available.";

// "schema.name(column type [labels], ...)" per relation, joined by " | ".
std::string outline(const std::vector<ct::PostgresCompletionRelation>& relations) {
  std::string out;
  for (const auto& relation : relations) {
    if (!out.empty()) out += " | ";
    out += relation.schema_name + "." + relation.name + "(";
    for (std::size_t i = 0; i < relation.columns.size(); ++i) {
      const auto& column = relation.columns[i];
      if (i > 0) out += ", ";
      out += column.name + " " + column.database_type;
      if (!column.enum_values.empty()) {
        out += " [";
        for (std::size_t v = 0; v < column.enum_values.size(); ++v) out += (v ? "," : "") + column.enum_values[v];
        out += "]";
      }
    }
    out += ")";
  }
  return out;
}

// --- PostgreSQL rows ------------------------------------------------------------

TEST(CompletionTextArray, ReadsTheServersArrayTextAndRefusesEverythingElse) {
  const struct {
    const char* text;
    std::optional<Strings> expected;
  } cases[] = {
      {"{}", Strings{}},
      {"{a}", Strings{"a"}},
      {"{low,medium,high}", Strings{"low", "medium", "high"}},
      {R"({"with space","a,b","say \"hi\"","back\\slash","{brace}",""})",
       Strings{"with space", "a,b", "say \"hi\"", "back\\slash", "{brace}", ""}},
      {R"({it's,café,"NULL"})", Strings{"it's", "café", "NULL"}},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"a,b", std::nullopt},
      {"{a,}", std::nullopt},
      {"{,a}", std::nullopt},
      {"{NULL}", std::nullopt},  // a NULL element: an enum label never is one
      {"{a,null}", std::nullopt},
      {R"({"open})", std::nullopt},
      {R"({"a"b})", std::nullopt},
      {R"({"a\})", std::nullopt},
      {"{{a},{b}}", std::nullopt},
      {"[0:1]={a,b}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cn::parse_text_array(c.text), c.expected) << c.text;
}

PostgresRow column_row(const char* schema, const char* relation, const char* column, const char* type,
                       const char* labels = "{}") {
  auto text = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
  return {text(schema), text(relation), text(column), text(type), text(labels)};
}

TEST(CompletionPostgresRows, GroupsConsecutiveRowsByExactNamesAndKeepsPartitionsApart) {
  const std::vector<PostgresRow> columns = {
      column_row("public", "orders", "id", "integer"),
      column_row("public", "orders", "state", "order_state", "{new,\"on hold\",done}"),
      column_row("public", "Orders", "id", "bigint"),      // another relation: names are case-sensitive
      column_row("sales", "orders", "id", "numeric(10,2)"),  // same name, other schema
      column_row("sales", "orders", "tags", "text[]"),
      column_row("public", "orders", "late", "text"),      // not adjacent: a new entry (the query orders)
  };
  const std::vector<PostgresRow> partitions = {{std::string("public"), std::string("events_2024")}};
  auto snapshot = cn::postgres_completion_snapshot("p1", "gen-1", columns, partitions);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  EXPECT_EQ(outline(snapshot->relations),
            "public.orders(id integer, state order_state [new,on hold,done]) | public.Orders(id bigint) | "
            "sales.orders(id numeric(10,2), tags text[]) | public.orders(late text)");
  EXPECT_EQ(orvane::json::write(*snapshot),
            R"j({"profileId":"p1","sessionGeneration":"gen-1","relations":[)j"
            R"j({"schemaName":"public","name":"orders","columns":[{"name":"id","databaseType":"integer","enumValues":[]},)j"
            R"j({"name":"state","databaseType":"order_state","enumValues":["new","on hold","done"]}]},)j"
            R"j({"schemaName":"public","name":"Orders","columns":[{"name":"id","databaseType":"bigint","enumValues":[]}]},)j"
            R"j({"schemaName":"sales","name":"orders","columns":[{"name":"id","databaseType":"numeric(10,2)","enumValues":[]},)j"
            R"j({"name":"tags","databaseType":"text[]","enumValues":[]}]},)j"
            R"j({"schemaName":"public","name":"orders","columns":[{"name":"late","databaseType":"text","enumValues":[]}]}],)j"
            R"j("partitions":[{"schemaName":"public","name":"events_2024"}]})j");

  // Nothing at all: both lists empty, and the partition key still written.
  auto empty = cn::postgres_completion_snapshot("p", "g", {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(orvane::json::write(*empty), R"({"profileId":"p","sessionGeneration":"g","relations":[],"partitions":[]})");
}

TEST(CompletionPostgresRows, ARowThatDoesNotDecodeFailsTheWholeRead) {
  const PostgresRow good = column_row("s", "t", "c", "integer");
  const struct {
    const char* name;
    std::vector<PostgresRow> columns;
    std::vector<PostgresRow> partitions;
  } cases[] = {
      {"null schema", {good, column_row(nullptr, "t", "c", "integer")}, {}},
      {"null type", {column_row("s", "t", "c", nullptr)}, {}},
      {"null labels", {column_row("s", "t", "c", "integer", nullptr)}, {}},
      {"bad labels", {column_row("s", "t", "c", "mood", "{happy")}, {}},
      {"short row", {PostgresRow{std::string("s"), std::string("t"), std::string("c"), std::string("x")}}, {}},
      {"null partition", {good}, {PostgresRow{std::string("s"), std::nullopt}}},
      {"short partition", {good}, {PostgresRow{std::string("s")}}},
  };
  for (const auto& c : cases) {
    auto snapshot = cn::postgres_completion_snapshot("p", "g", c.columns, c.partitions);
    ASSERT_FALSE(snapshot.ok()) << c.name;
    EXPECT_EQ(snapshot.error().code(), CommandErrorCode::metadata_query_failed) << c.name;
    EXPECT_EQ(snapshot.error().message(), kMetadataFailed) << c.name;
  }
}

// --- MySQL/MariaDB and SQL Server rows -------------------------------------------------

TextRow mysql_row(const char* table, const char* column, const char* column_type, const char* data_type) {
  return {std::string("shop"), std::string(table), std::string(column), std::string(column_type),
          data_type ? std::optional<std::string>(data_type) : std::nullopt};
}

TEST(CompletionMysqlRows, TypesAreColumnTypesAndEnumsListTheirValuesWithoutPartitions) {
  auto snapshot = cn::mysql::completion_snapshot(
      "p", "g",
      {mysql_row("orders", "id", "int(11)", "int"), mysql_row("orders", "state", "enum('a','it''s')", "ENUM"),
       mysql_row("orders", "size", "set('s','m')", "set"), mysql_row("users", "kind", "enum('x')", "Enum")});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  ASSERT_EQ(snapshot->relations.size(), 2u);
  const auto& state = snapshot->relations[0].columns[1];
  EXPECT_EQ(state.database_type, "enum('a','it''s')");
  EXPECT_EQ(state.enum_values, (Strings{"a", "it's"}));
  EXPECT_TRUE(snapshot->relations[0].columns[2].enum_values.empty());  // a set is no enum
  EXPECT_EQ(snapshot->relations[1].columns[0].enum_values, Strings{"x"});
  EXPECT_EQ(snapshot->relations[1].schema_name, "shop");
  // No "partitions" key at all.
  EXPECT_EQ(orvane::json::write(*snapshot).find("partitions"), std::string::npos);

  auto broken = cn::mysql::completion_snapshot("p", "g", {mysql_row("t", "c", "int", nullptr)});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), kMetadataFailed);
  auto short_row = cn::mysql::completion_snapshot("p", "g", {TextRow{std::string("shop"), std::string("t")}});
  ASSERT_FALSE(short_row.ok());
}

TEST(CompletionMysqlRows, QueryReadsTheCurrentDatabaseOneClausePerLine) {
  EXPECT_EQ(cn::mysql::completion_query(),
            "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, DATA_TYPE\n"
            "FROM information_schema.COLUMNS\n"
            "WHERE TABLE_SCHEMA = DATABASE()\n"
            "ORDER BY TABLE_NAME, ORDINAL_POSITION");
}

cn::SqlServerCell text_cell(const char* value) {
  if (!value) return {cn::SqlServerCell::Type::null, std::nullopt, 0};
  return {cn::SqlServerCell::Type::other, std::string(value), 0};
}
cn::SqlServerCell int_cell(std::int64_t value) {
  return {cn::SqlServerCell::Type::int32, std::to_string(value), value};
}

TEST(CompletionSqlServer, TypeLabelsFollowTheSizeRules) {
  const struct {
    const char* name;
    std::int64_t max_length, precision, scale;
    const char* label;
  } cases[] = {
      {"nvarchar", 100, 0, 0, "nvarchar(50)"}, {"NCHAR", 21, 0, 0, "nchar(10)"},
      {"nvarchar", -1, 0, 0, "nvarchar(max)"}, {"varchar", -1, 0, 0, "varchar(max)"},
      {"char", 30, 0, 0, "char(30)"},          {"VarBinary", 16, 0, 0, "varbinary(16)"},
      {"decimal", 9, 18, 2, "decimal(18,2)"},  {"numeric", 5, 9, 0, "numeric(9,0)"},
      {"datetime2", 8, 27, 3, "datetime2(3)"}, {"datetime2", 8, 27, 7, "datetime2"},
      {"Time", 5, 16, 7, "Time"},              {"datetimeoffset", 10, 34, 0, "datetimeoffset(0)"},
      {"timestamp", 8, 0, 0, "rowversion"},    {"Int", 4, 10, 0, "Int"},
      {"MyType", 4, 0, 0, "MyType"},           {"", 0, 0, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cn::sqlserver::sqlserver_type_label(c.name, c.max_length, c.precision, c.scale), c.label) << c.name;
}

TEST(CompletionSqlServer, CellReadersTakeIntegersTextAndNothingElse) {
  using Cell = cn::SqlServerCell;
  const cn::SqlServerRow row = {int_cell(-1),
                                {Cell::Type::uint8, "18", 18},
                                text_cell(" -42 "),
                                text_cell("+7"),
                                text_cell("4.5"),
                                text_cell("99999999999999999999"),
                                {Cell::Type::bit, "1", 1},
                                text_cell(nullptr),
                                text_cell("-9223372036854775808"),
                                text_cell("")};
  const std::optional<std::int64_t> expected[] = {-1, 18, -42, 7, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, INT64_MIN, std::nullopt};
  for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(cn::sqlserver::cell_i64(row, i), expected[i]) << i;
  EXPECT_EQ(cn::sqlserver::cell_i64(row, row.size()), std::nullopt);
  EXPECT_EQ(cn::sqlserver::cell_text(row, 7), std::nullopt);
  ASSERT_FALSE(cn::sqlserver::required_text(row, 7).ok());
  EXPECT_EQ(cn::sqlserver::required_text(row, 7).error().message(), kMetadataFailed);
  ASSERT_FALSE(cn::sqlserver::required_text(row, 99).ok());
  EXPECT_EQ(*cn::sqlserver::required_text(row, 2), " -42 ");
}

cn::SqlServerRow sqlserver_row(const char* schema, const char* object, const char* column, const char* type,
                               std::optional<std::int64_t> max_length = std::nullopt, std::int64_t precision = 0,
                               std::int64_t scale = 0) {
  cn::SqlServerRow row = {text_cell(schema), text_cell(object), text_cell(column), text_cell(type)};
  row.push_back(max_length ? int_cell(*max_length) : text_cell(nullptr));
  row.push_back({cn::SqlServerCell::Type::uint8, std::to_string(precision), precision});
  row.push_back({cn::SqlServerCell::Type::uint8, std::to_string(scale), scale});
  return row;
}

TEST(CompletionSqlServer, RowsBecomeLabelledColumnsAndANullNameFailsTheRead) {
  auto snapshot = cn::sqlserver::completion_snapshot(
      "p", "g",
      {sqlserver_row("dbo", "users", "name", "nvarchar", 100), sqlserver_row("dbo", "users", "price", "decimal", 9, 18, 2),
       sqlserver_row("sales", "users", "id", "int", std::nullopt)});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  EXPECT_EQ(outline(snapshot->relations), "dbo.users(name nvarchar(50), price decimal(18,2)) | sales.users(id int)");
  EXPECT_EQ(orvane::json::write(*snapshot).find("partitions"), std::string::npos);

  for (int missing = 0; missing < 4; ++missing) {
    auto row = sqlserver_row("dbo", "t", "c", "int", 4);
    row[missing] = text_cell(nullptr);
    auto failed = cn::sqlserver::completion_snapshot("p", "g", {row});
    ASSERT_FALSE(failed.ok()) << missing;
    EXPECT_EQ(failed.error().message(), kMetadataFailed);
  }
}

TEST(CompletionSqlServer, QueryLeavesOutHiddenColumnsShippedObjectsAndSystemSchemas) {
  const std::string query = cn::sqlserver::completion_query();
  EXPECT_EQ(query.rfind("SELECT schema_record.name, object_record.name, column_record.name, type_record.name,", 0), 0u);
  for (const char* part :
       {"WHERE object_record.type IN ('U', 'V') AND object_record.is_ms_shipped = 0\n",
        "AND ISNULL(COLUMNPROPERTY(column_record.object_id, column_record.name, 'IsHidden'), 0) = 0\n",
        "  AND schema_record.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest', 'db_owner',",
        "'db_datareader', 'db_datawriter', 'db_denydatareader', 'db_denydatawriter')\n"
        "ORDER BY schema_record.name, object_record.name, column_record.column_id"}) {
    EXPECT_NE(query.find(part), std::string::npos) << part;
  }
}

// --- The dispatch over fakes of the drivers -------------------------------------------------

// A stand-in for the MySQL/MariaDB and SQL Server drivers: scripted answers,
// counted calls, a read that can hang, and a hook run in the middle of a read.
class CompletionDriver final : public cn::DriverConnection {
 public:
  std::optional<Result<std::vector<TextRow>, cn::DriverReadError>> mysql_answer;
  std::optional<Result<std::vector<cn::SqlServerRow>, cn::DriverReadError>> sqlserver_answer;
  std::function<orvane::runtime::Task<void>()> during_read;
  bool hang = false;
  bool usable_after_cancel = false;
  bool answers_probe = true;
  std::atomic<int> reads{0};
  std::atomic<int> cancels{0};
  std::atomic<int> probes{0};
  std::string last_sql;

  orvane::runtime::Task<Result<std::vector<TextRow>, cn::DriverReadError>> text_rows(std::string sql) override {
    ++reads;
    last_sql = sql;
    if (during_read) {
      auto hook = during_read();
      co_await std::move(hook);
    }
    if (hang) co_await orvane::runtime::sleep_for(1h);
    co_return *mysql_answer;
  }
  orvane::runtime::Task<Result<std::vector<cn::SqlServerRow>, cn::DriverReadError>> query_rows(
      std::string sql) override {
    ++reads;
    last_sql = sql;
    if (during_read) {
      auto hook = during_read();
      co_await std::move(hook);
    }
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
};

void register_mysql(ConnectionManager& manager, const std::string& profile_id,
                    std::shared_ptr<cn::DriverConnection> driver) {
  cn::PreparedMysqlConnection prepared;
  prepared.connection = std::move(driver);
  run(manager.register_mysql_prepared(std::move(prepared), profile_id));
}

void register_sqlserver(ConnectionManager& manager, const std::string& profile_id,
                        std::shared_ptr<cn::DriverConnection> driver) {
  cn::PreparedSqlServerConnection prepared;
  prepared.connection = std::move(driver);
  run(manager.register_sqlserver_prepared(std::move(prepared), profile_id));
}

TEST(CompletionDispatch, MysqlAnswersWithItsSessionsGenerationAndMapsItsErrors) {
  ConnectionManager manager;
  auto driver = std::make_shared<CompletionDriver>();
  driver->mysql_answer = std::vector<TextRow>{mysql_row("orders", "id", "int", "int")};
  register_mysql(manager, "my", driver);
  auto session = run(manager.mysql_session("my"));
  ASSERT_TRUE(session);

  auto snapshot = run(manager.list_postgres_completion("my"));
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  EXPECT_EQ(snapshot->profile_id, "my");
  EXPECT_EQ(snapshot->session_generation, session->generation);
  EXPECT_EQ(outline(snapshot->relations), "shop.orders(id int)");
  EXPECT_EQ(driver->last_sql, cn::mysql::completion_query());

  const struct {
    std::optional<std::int64_t> number;
    CommandErrorCode code;
    const char* message;
  } errors[] = {{1044, CommandErrorCode::connection_authorization_failed, kAuthorization},
                {1227, CommandErrorCode::connection_authorization_failed, kAuthorization},
                {1146, CommandErrorCode::metadata_query_failed, kMetadataFailed},
                {std::nullopt, CommandErrorCode::metadata_query_failed, kMetadataFailed}};
  for (const auto& e : errors) {
    driver->mysql_answer = orvane::fail(cn::DriverReadError{e.number});
    auto refused = run(manager.list_postgres_completion("my"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), e.code);
    EXPECT_EQ(refused.error().message(), e.message);
  }
  // An error the server answered leaves the session registered.
  EXPECT_TRUE(run(manager.mysql_session("my")));
  EXPECT_FALSE(session->closed.load());
}

TEST(CompletionDispatch, ASessionReplacedDuringTheReadAnswersNoLongerAvailable) {
  ConnectionManager manager;
  auto replacement_mysql = std::make_shared<CompletionDriver>();
  auto mysql = std::make_shared<CompletionDriver>();
  mysql->mysql_answer = std::vector<TextRow>{mysql_row("t", "c", "int", "int")};
  mysql->during_read = [&manager, replacement_mysql]() -> orvane::runtime::Task<void> {
    cn::PreparedMysqlConnection prepared;
    prepared.connection = replacement_mysql;
    auto registering = manager.register_mysql_prepared(std::move(prepared), "my");
    (void)co_await std::move(registering);
  };
  register_mysql(manager, "my", mysql);

  auto replacement_sqlserver = std::make_shared<CompletionDriver>();
  auto sqlserver = std::make_shared<CompletionDriver>();
  sqlserver->sqlserver_answer = std::vector<cn::SqlServerRow>{sqlserver_row("dbo", "t", "c", "int", 4)};
  sqlserver->during_read = [&manager, replacement_sqlserver]() -> orvane::runtime::Task<void> {
    cn::PreparedSqlServerConnection prepared;
    prepared.connection = replacement_sqlserver;
    auto registering = manager.register_sqlserver_prepared(std::move(prepared), "ms");
    (void)co_await std::move(registering);
  };
  register_sqlserver(manager, "ms", sqlserver);

  for (const char* profile : {"my", "ms"}) {
    auto stale = run(manager.list_postgres_completion(profile));
    ASSERT_FALSE(stale.ok()) << profile;
    EXPECT_EQ(stale.error().code(), CommandErrorCode::connection_session_not_found) << profile;
    EXPECT_EQ(stale.error().message(), kSessionGone) << profile;
  }
  EXPECT_EQ(mysql->reads.load(), 1);
  EXPECT_EQ(sqlserver->reads.load(), 1);
}

TEST(CompletionDispatch, SqlServerErrorsProbeTheConnectionAndMarkItWhenItIsGone) {
  ConnectionManager manager;
  auto driver = std::make_shared<CompletionDriver>();
  driver->sqlserver_answer = std::vector<cn::SqlServerRow>{sqlserver_row("dbo", "users", "name", "nvarchar", 100)};
  register_sqlserver(manager, "ms", driver);
  auto snapshot = run(manager.list_postgres_completion("ms"));
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  EXPECT_EQ(outline(snapshot->relations), "dbo.users(name nvarchar(50))");
  EXPECT_EQ(driver->last_sql, cn::sqlserver::completion_query());
  EXPECT_EQ(driver->probes.load(), 0);

  driver->sqlserver_answer = orvane::fail(cn::DriverReadError{916});
  auto refused = run(manager.list_postgres_completion("ms"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::connection_authorization_failed);
  EXPECT_EQ(driver->probes.load(), 1);
  EXPECT_TRUE(run(manager.sqlserver_session("ms")));

  // A NULL name cell fails the read without probing the connection.
  driver->sqlserver_answer = std::vector<cn::SqlServerRow>{sqlserver_row("dbo", nullptr, "c", "int", 4)};
  auto unreadable = run(manager.list_postgres_completion("ms"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), kMetadataFailed);
  EXPECT_EQ(driver->probes.load(), 1);

  driver->sqlserver_answer = orvane::fail(cn::DriverReadError{});
  driver->answers_probe = false;
  auto broken = run(manager.list_postgres_completion("ms"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), kMetadataFailed);
  auto gone = run(manager.list_postgres_completion("ms"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::connection_session_not_found);
  EXPECT_FALSE(run(manager.sqlserver_session("ms")));
}

TEST(CompletionDispatch, EnginesAreAskedMysqlThenSqlServerThenPostgres) {
  ConnectionManager manager;
  auto mysql = std::make_shared<CompletionDriver>();
  mysql->mysql_answer = std::vector<TextRow>{mysql_row("from_mysql", "c", "int", "int")};
  auto sqlserver = std::make_shared<CompletionDriver>();
  sqlserver->sqlserver_answer = std::vector<cn::SqlServerRow>{sqlserver_row("dbo", "from_sqlserver", "c", "int", 4)};
  register_sqlserver(manager, "both", sqlserver);
  register_mysql(manager, "both", mysql);
  auto snapshot = run(manager.list_postgres_completion("both"));
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->relations.at(0).name, "from_mysql");
  EXPECT_EQ(sqlserver->reads.load(), 0);

  auto none = run(manager.list_postgres_completion("nobody"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code(), CommandErrorCode::connection_session_not_found);
  EXPECT_EQ(none.error().message(), kSessionGone);
}

// The completion waits for the session's page lock, which catalog page reads
// hold: it never runs beside them on the connection.
TEST(CompletionDispatch, ReadsWaitForThePageLock) {
  ConnectionManager manager;
  auto driver = std::make_shared<CompletionDriver>();
  driver->mysql_answer = std::vector<TextRow>{};
  register_mysql(manager, "my", driver);
  auto session = run(manager.mysql_session("my"));
  auto held = run(session->page_lock.lock());
  auto reading = orvane::runtime::test_support::start(manager.list_postgres_completion("my"));
  EXPECT_EQ(reading.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(driver->reads.load(), 0);
  held.unlock();
  auto snapshot = orvane::runtime::test_support::outcome(reading);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_TRUE(snapshot->relations.empty());
  EXPECT_EQ(driver->reads.load(), 1);
}

// Both reads hang past the (15 s) catalog time limit, side by side.
TEST(CompletionDispatch, ReadsPastTheTimeLimitGiveTheSessionUp) {
  const auto multiplier = orvane::connection_settings::TIMEOUT_MULTIPLIER.exchange(0);
  ConnectionManager manager;
  auto mysql = std::make_shared<CompletionDriver>();
  mysql->hang = true;
  register_mysql(manager, "my", mysql);
  auto mysql_session = run(manager.mysql_session("my"));
  auto sqlserver = std::make_shared<CompletionDriver>();
  sqlserver->hang = true;
  sqlserver->usable_after_cancel = false;
  register_sqlserver(manager, "ms", sqlserver);

  const auto started = std::chrono::steady_clock::now();
  auto mysql_read = orvane::runtime::test_support::start(manager.list_postgres_completion("my"));
  auto sqlserver_read = orvane::runtime::test_support::start(manager.list_postgres_completion("ms"));
  auto mysql_answer = orvane::runtime::test_support::outcome(mysql_read, 40s);
  auto sqlserver_answer = orvane::runtime::test_support::outcome(sqlserver_read, 40s);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);  // a multiplier of 0 counts as 1
  ASSERT_FALSE(mysql_answer.ok());
  EXPECT_EQ(mysql_answer.error().code(), CommandErrorCode::metadata_query_failed);
  EXPECT_EQ(mysql_answer.error().message(), kMetadataFailed);
  ASSERT_FALSE(sqlserver_answer.ok());
  EXPECT_EQ(sqlserver_answer.error().message(), kMetadataFailed);
  EXPECT_EQ(sqlserver->cancels.load(), 1);

  // The closed MySQL session refuses its connection until the registry
  // drops it at the next lookup; then no session of any engine is left.
  EXPECT_TRUE(mysql_session->closed.load());
  auto refused = run(mysql_session->usable_conn());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kSessionGone);
  for (const char* profile : {"my", "ms"}) {
    auto next = run(manager.list_postgres_completion(profile));
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().code(), CommandErrorCode::connection_session_not_found) << profile;
  }
  orvane::connection_settings::TIMEOUT_MULTIPLIER = multiplier;
}

}  // namespace
