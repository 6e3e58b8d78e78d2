// Row-version watch and watch probe without a PostgreSQL server: the key set
// and the row-version query built from it, the array literal the keys are
// bound as, the error mapping, the reply records, the SQLite token of real
// files, the MySQL/MariaDB token over a fake driver (the driver is not part
// of this build yet), and the engine dispatch of both commands for SQLite,
// MySQL/MariaDB and SQL Server sessions. The PostgreSQL paths run against the
// real server in tests/integration/row_watch_drive_test.cpp.
#include "core/connections/row_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/timer.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace fs = std::filesystem;
using cn::ConnectionManager;
using cn::test_support::run;
using orvane::CommandErrorCode;
using orvane::Result;

constexpr const char* kPreviewFailed = "Orvane could not load data from this table.";

ct::TableRowIdentity key(std::vector<std::string> columns, std::vector<std::string> values) {
  ct::TableRowIdentity identity;
  identity.columns = std::move(columns);
  identity.values = std::move(values);
  return identity;
}

// --- Key set ---------------------------------------------------------------------------

TEST(WatchKeySet, NoKeysIsNothingToWatch) {
  auto set = cn::watch_key_set({});
  ASSERT_TRUE(set.ok());
  EXPECT_FALSE(set->has_value());
}

TEST(WatchKeySet, ValuesAreGatheredPerColumnInKeyOrder) {
  ct::TableRowIdentity unique = key({"region", "id"}, {"eu", "2"});
  unique.kind = ct::TableRowIdentityKind::unique_index;  // kind and name are not looked at
  unique.name = "orders_region_id";
  auto set = cn::watch_key_set({key({"region", "id"}, {"us", "1"}), unique, key({"region", "id"}, {"us", "3"})});
  ASSERT_TRUE(set.ok());
  ASSERT_TRUE(set->has_value());
  EXPECT_EQ((*set)->columns, (std::vector<std::string>{"region", "id"}));
  EXPECT_EQ((*set)->values, (std::vector<std::vector<std::string>>{{"us", "eu", "us"}, {"1", "2", "3"}}));
}

TEST(WatchKeySet, RefusesOversizedAndMismatchedKeys) {
  std::vector<ct::TableRowIdentity> five_hundred(500, key({"id"}, {"1"}));
  auto accepted = cn::watch_key_set(five_hundred);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ((*accepted)->values.front().size(), 500u);

  struct Case {
    const char* what;
    std::vector<ct::TableRowIdentity> keys;
  };
  std::vector<Case> cases = {
      {"501 keys", std::vector<ct::TableRowIdentity>(501, key({"id"}, {"1"}))},
      {"first key without columns", {key({}, {})}},
      {"columns in another order", {key({"a", "b"}, {"1", "2"}), key({"b", "a"}, {"2", "1"})}},
      {"another column", {key({"id"}, {"1"}), key({"ID"}, {"2"})}},
      {"an extra column", {key({"id"}, {"1"}), key({"id", "x"}, {"2", "3"})}},
      {"a later key without columns", {key({"id"}, {"1"}), key({}, {})}},
      {"too few values", {key({"a", "b"}, {"1"})}},
      {"too many values", {key({"id"}, {"1"}), key({"id"}, {"2", "3"})}},
  };
  for (const Case& c : cases) {
    auto refused = cn::watch_key_set(c.keys);
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error().code(), CommandErrorCode::table_preview_failed) << c.what;
    EXPECT_EQ(refused.error().message(), kPreviewFailed) << c.what;
  }
}

// --- Row-version query -----------------------------------------------------------------

TEST(RowVersionsQuery, ScalarKeyUsesAnyAndOtherKeysUseUnnest) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {{"id"},
       {"integer"},
       R"(SELECT "id"::text, xmin::text FROM "shop"."items" WHERE "id" = ANY($1::text[]::integer[]))"},
      {{"code"},
       {"  character varying \n"},
       R"(SELECT "code"::text, xmin::text FROM "shop"."items" WHERE "code" = ANY($1::text[]::character varying[]))"},
      {{"tags"},
       {"text[]"},
       R"(SELECT "tags"::text, xmin::text FROM "shop"."items" WHERE ("tags") IN (SELECT u.c1::text[] FROM unnest($1::text[]) AS u(c1)))"},
      {{"region", "id"},
       {"text", "bigint"},
       R"(SELECT "region"::text, "id"::text, xmin::text FROM "shop"."items" WHERE ("region", "id") IN (SELECT u.c1::text, u.c2::bigint FROM unnest($1::text[], $2::text[]) AS u(c1, c2)))"},
      {{"we\"ird"},
       {"\"My Type\""},
       R"(SELECT "we""ird"::text, xmin::text FROM "shop"."items" WHERE "we""ird" = ANY($1::text[]::"My Type"[]))"},
  };
  for (const Case& c : cases) {
    auto sql = cn::build_postgres_row_versions_query("shop", "items", c.names, c.types);
    ASSERT_TRUE(sql.ok()) << c.sql;
    EXPECT_EQ(*sql, c.sql);
  }
  auto quoted = cn::build_postgres_row_versions_query("my \"schema\"", "t\"x", {"id"}, {"int"});
  ASSERT_TRUE(quoted.ok());
  EXPECT_TRUE(quoted->find(R"(FROM "my ""schema"""."t""x" WHERE)") != std::string::npos) << *quoted;
}

TEST(RowVersionsQuery, RefusesTypeTextsThatCouldEndTheStatement) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"id"}, {}},
      {{"id"}, {"integer", "text"}},
      {{"id"}, {""}},
      {{"id"}, {" \t "}},
      {{"id"}, {"integer'"}},
      {{"id"}, {"integer; DROP TABLE items"}},
      {{"id"}, {"integer\\"}},
      {{"id"}, {"integer -- x"}},
      {{"id"}, {"integer /* x */"}},
      {{"id"}, {"\"unbalanced"}},
      {{"a", "b"}, {"integer", "text[]); DELETE FROM items; --"}},
  };
  for (const Case& c : cases) {
    auto refused = cn::build_postgres_row_versions_query("s", "t", c.names, c.types);
    ASSERT_FALSE(refused.ok()) << (c.types.empty() ? "" : c.types.back());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::table_preview_failed);
  }
}

TEST(RowVersionsQuery, KeyValuesBecomeOneTextArrayLiteral) {
  EXPECT_EQ(cn::postgres_text_array({}), "{}");
  EXPECT_EQ(cn::postgres_text_array({"1", "", "NULL", "a,b", "{x}"}), R"({"1","","NULL","a,b","{x}"})");
  EXPECT_EQ(cn::postgres_text_array({"say \"hi\"", "back\\slash", "it's"}), R"({"say \"hi\"","back\\slash","it's"})");
}

TEST(RowVersionsQuery, ServerErrorsMapToPreviewFailures) {
  struct Case {
    const char* sqlstate;
    CommandErrorCode code;
  };
  const std::vector<Case> cases = {
      {"57014", CommandErrorCode::table_preview_timed_out},
      {"42501", CommandErrorCode::table_preview_permission_denied},
      {"42P01", CommandErrorCode::table_not_found},
      {"42703", CommandErrorCode::table_preview_failed},
      {"", CommandErrorCode::table_preview_failed},
  };
  for (const Case& c : cases) {
    orvane::postgres_wire::DriverError error;
    if (*c.sqlstate) {
      error.server.emplace();
      error.server->code = c.sqlstate;
    } else {
      error.closed = true;
    }
    EXPECT_EQ(cn::map_watch_row_versions_error(error).code(), c.code) << c.sqlstate;
  }
  orvane::postgres_wire::DriverError cancelled;
  cancelled.server.emplace();
  cancelled.server->code = "57014";
  EXPECT_EQ(cn::map_watch_row_versions_error(cancelled).message(), "The table preview timed out.");
}

// --- Replies ---------------------------------------------------------------------------

TEST(WatchReplies, KeysInOrderAndAbsentTokenAsNull) {
  auto versions = cn::watch_row_versions_result("gen-1", {{{"7", "eu"}, "1234"}});
  EXPECT_EQ(orvane::json::write(versions),
            R"({"sessionGeneration":"gen-1","versions":[{"values":["7","eu"],"version":"1234"}]})");
  auto probe = cn::watch_probe_result("gen-2", std::nullopt, std::chrono::steady_clock::now() - 1500ms);
  EXPECT_GE(probe.elapsed_ms, 1500u);
  EXPECT_LT(probe.elapsed_ms, 60'000u);
  probe.elapsed_ms = 3;
  EXPECT_EQ(orvane::json::write(probe), R"({"sessionGeneration":"gen-2","token":null,"elapsedMs":3})");
  // A start instant in the future never gives a negative time.
  EXPECT_EQ(cn::watch_probe_result("g", "t", std::chrono::steady_clock::now() + 1h).elapsed_ms, 0u);
}

// --- Tokens ----------------------------------------------------------------------------

class TempFolder {
 public:
  TempFolder() : path_(fs::temp_directory_path() / ("orvane-row-watch-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(SqliteChangeToken, SizeAndTimeOfTheFileAndItsLog) {
  TempFolder folder;
  const fs::path database = folder.path() / "shop.db";
  EXPECT_FALSE(cn::sqlite_change_token(database.string()).has_value());

  write_file(database, std::string(100, 'x'));
  auto alone = cn::sqlite_change_token(database.string());
  ASSERT_TRUE(alone.has_value());
  ASSERT_TRUE(alone->starts_with("100@")) << *alone;
  ASSERT_TRUE(alone->ends_with("|")) << *alone;
  EXPECT_NE(alone->substr(4, alone->size() - 5), "0");

  write_file(fs::path(database.string() + "-wal"), std::string(7, 'w'));
  auto with_log = cn::sqlite_change_token(database.string());
  ASSERT_TRUE(with_log.has_value());
  EXPECT_TRUE(with_log->starts_with(alone->substr(0, alone->size() - 1) + "|7@")) << *with_log;

  // Writing changes the token; the same state reads the same token.
  EXPECT_EQ(cn::sqlite_change_token(database.string()), with_log);
  write_file(fs::path(database.string() + "-wal"), std::string(8, 'w'));
  EXPECT_NE(cn::sqlite_change_token(database.string()), with_log);
}

TEST(MysqlChangeToken, ValuesSortedByNameJoinedWithColons) {
  using Rows = std::vector<std::vector<std::optional<std::string>>>;
  EXPECT_EQ(cn::mysql_change_token_from_rows(Rows{{"Innodb_rows_updated", "30"},
                                                  {"Innodb_rows_inserted", "20"},
                                                  {"Innodb_rows_deleted", "10"}}),
            "10:20:30");
  EXPECT_EQ(cn::mysql_change_token_from_rows(Rows{{"b", ""}, {"a", "5"}}), "5:");
  EXPECT_FALSE(cn::mysql_change_token_from_rows(Rows{}).has_value());
  EXPECT_FALSE(cn::mysql_change_token_from_rows(Rows{{"Innodb_rows_deleted", std::nullopt}}).has_value());
  EXPECT_FALSE(cn::mysql_change_token_from_rows(Rows{{"Innodb_rows_deleted"}}).has_value());
}

// A MySQL/MariaDB driver that answers the status query as scripted, or
// waits until `release` opens.
class StatusDriver final : public cn::DriverConnection {
 public:
  Result<std::vector<cn::MysqlTextRow>, cn::DriverReadError> answer = std::vector<cn::MysqlTextRow>{};
  bool hang = false;
  std::shared_ptr<orvane::runtime::AsyncGate<bool>> release;
  std::atomic<int> queries{0};
  std::string last_sql;

  orvane::runtime::Task<Result<std::vector<cn::MysqlTextRow>, cn::DriverReadError>> text_rows(
      std::string sql) override {
    ++queries;
    last_sql = sql;
    if (hang) co_await orvane::runtime::sleep_for(1h);
    if (release) {
      auto waiting = release->async_wait();
      co_await std::move(waiting);
    }
    co_return answer;
  }
};

void register_mysql(ConnectionManager& manager, const std::string& profile_id, std::shared_ptr<StatusDriver> driver) {
  cn::PreparedMysqlConnection prepared;
  prepared.connection = std::move(driver);
  run(manager.register_mysql_prepared(std::move(prepared), profile_id));
}

std::vector<cn::MysqlTextRow> counters(const char* deleted, const char* inserted, const char* updated) {
  return {{"Innodb_rows_inserted", inserted}, {"Innodb_rows_deleted", deleted}, {"Innodb_rows_updated", updated}};
}

TEST(MysqlChangeToken, ProbeAnswersTheCountersOrNullWhenTheyCannotBeRead) {
  ConnectionManager manager;
  auto driver = std::make_shared<StatusDriver>();
  driver->answer = counters("4", "50", "6");
  register_mysql(manager, "my", driver);
  auto session = run(manager.mysql_session("my"));
  ASSERT_TRUE(session);

  auto probe = run(manager.watch_probe("my"));
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_EQ(probe->session_generation, session->generation);
  EXPECT_EQ(probe->token, "4:50:6");
  EXPECT_EQ(driver->last_sql, cn::kMysqlChangeTokenSql);

  // A failed or empty read is no token, never a failure; the session stays.
  driver->answer = orvane::fail(cn::DriverReadError{1227});
  probe = run(manager.watch_probe("my"));
  ASSERT_TRUE(probe.ok());
  EXPECT_FALSE(probe->token.has_value());
  driver->answer = std::vector<cn::MysqlTextRow>{};
  probe = run(manager.watch_probe("my"));
  ASSERT_TRUE(probe.ok());
  EXPECT_FALSE(probe->token.has_value());
  EXPECT_EQ(run(manager.mysql_session("my")), session);

  // A closed session gives no token without asking the server, and the
  // next probe no longer finds the session.
  const int asked = driver->queries.load();
  session->closed.store(true);
  EXPECT_FALSE(run(session->change_token()).has_value());
  EXPECT_EQ(driver->queries.load(), asked);
  probe = run(manager.watch_probe("my"));
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().code(), CommandErrorCode::connection_session_not_found);
}

TEST(MysqlChangeToken, ReadPastTheLimitClosesTheSession) {
  const auto multiplier = orvane::connection_settings::TIMEOUT_MULTIPLIER.exchange(1);
  ConnectionManager manager;
  auto driver = std::make_shared<StatusDriver>();
  driver->hang = true;
  register_mysql(manager, "my", driver);
  auto session = run(manager.mysql_session("my"));
  ASSERT_TRUE(session);

  const auto started = std::chrono::steady_clock::now();
  auto probe = run(manager.watch_probe("my"));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_FALSE(probe->token.has_value());
  EXPECT_EQ(probe->session_generation, session->generation);
  EXPECT_GE(probe->elapsed_ms, 2000u);
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 10s);
  EXPECT_TRUE(session->closed.load());
  // The inspector and connection locks were given back.
  EXPECT_FALSE(session->inspector_lock.is_locked());
  EXPECT_FALSE(session->connection_lock.is_locked());
  EXPECT_FALSE(run(manager.mysql_session("my")));
  orvane::connection_settings::TIMEOUT_MULTIPLIER = multiplier;
}

TEST(MysqlChangeToken, SessionReplacedDuringTheProbeFails) {
  ConnectionManager manager;
  auto driver = std::make_shared<StatusDriver>();
  driver->answer = counters("1", "2", "3");
  driver->release = std::make_shared<orvane::runtime::AsyncGate<bool>>();
  register_mysql(manager, "my", driver);

  auto probing = orvane::runtime::test_support::start(manager.watch_probe("my"));
  ASSERT_TRUE(orvane::runtime::test_support::eventually([&] { return driver->queries.load() == 1; }));
  register_mysql(manager, "my", std::make_shared<StatusDriver>());
  driver->release->open(true);
  auto probe = orvane::runtime::test_support::outcome(probing, 20s);
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().code(), CommandErrorCode::connection_session_not_found);
  EXPECT_EQ(probe.error().message(), "This database session is no longer available.");
}

// --- Dispatch --------------------------------------------------------------------------

TEST(WatchDispatch, OtherEnginesAnswerAtOnceWithTheirSession) {
  TempFolder folder;
  const fs::path database = folder.path() / "notes.db";
  write_file(database, "sqlite bytes");

  ConnectionManager manager;
  cn::PreparedSqliteConnection sqlite;
  sqlite.path = database;
  run(manager.register_sqlite_prepared(std::move(sqlite), "lite"));
  auto mysql_driver = std::make_shared<StatusDriver>();
  mysql_driver->answer = counters("0", "0", "0");
  register_mysql(manager, "my", mysql_driver);
  cn::PreparedSqlServerConnection sqlserver;
  sqlserver.connection = std::make_shared<cn::DriverConnection>();
  run(manager.register_sqlserver_prepared(std::move(sqlserver), "ms"));

  // The keys are not even examined: 501 mismatched keys still answer.
  std::vector<ct::TableRowIdentity> keys(501, key({}, {"x"}));
  for (const char* profile : {"lite", "my", "ms"}) {
    auto versions = run(manager.watch_row_versions(profile, "main", "t", keys));
    ASSERT_TRUE(versions.ok()) << profile << ": " << versions.error().message();
    EXPECT_TRUE(versions->versions.empty()) << profile;
    EXPECT_FALSE(versions->session_generation.empty()) << profile;
  }

  auto lite = run(manager.watch_probe("lite"));
  ASSERT_TRUE(lite.ok());
  EXPECT_EQ(lite->token, cn::sqlite_change_token(database.string()));
  EXPECT_EQ(lite->session_generation, run(manager.sqlite_session("lite"))->generation);
  // The file gone: no token, still an answer.
  fs::remove(database);
  lite = run(manager.watch_probe("lite"));
  ASSERT_TRUE(lite.ok());
  EXPECT_FALSE(lite->token.has_value());

  auto ms = run(manager.watch_probe("ms"));
  ASSERT_TRUE(ms.ok());
  EXPECT_FALSE(ms->token.has_value());
  EXPECT_LT(ms->elapsed_ms, 1000u);
  EXPECT_EQ(ms->session_generation, run(manager.sqlserver_session("ms"))->generation);

  auto my = run(manager.watch_probe("my"));
  ASSERT_TRUE(my.ok());
  EXPECT_EQ(my->token, "0:0:0");
}

TEST(WatchDispatch, NoSessionIsNotConnected) {
  ConnectionManager manager;
  auto versions = run(manager.watch_row_versions("nobody", "public", "t", {key({"id"}, {"1"})}));
  ASSERT_FALSE(versions.ok());
  EXPECT_EQ(versions.error().code(), CommandErrorCode::connection_session_not_found);
  EXPECT_EQ(versions.error().message(), "This database session is no longer available.");
  auto probe = run(manager.watch_probe("nobody"));
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().code(), CommandErrorCode::connection_session_not_found);
}

}  // namespace
