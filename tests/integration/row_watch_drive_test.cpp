// Row-version watch and watch probe against the PostgreSQL server of
// scripts/test, in a database of their own:
//   - through the connection manager with a registered live session: the
//     versions follow updates and deletes, every key form and relation kind,
//     the failures of a bad key or relation, the probe's token after a
//     commit, and a read that overruns its limit, which is cancelled and
//     rolled back before the session's locks go to the next user;
//   - through orvane-drive: both commands end to end, refusing a profile
//     that is not connected.
// Skipped when the ORVANE_TEST_PG_* variables are missing.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "core/connections/connection_manager.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/postgres_preview.hpp"
#include "core/connections/row_watch.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
using namespace std::chrono_literals;
using orvane::CommandErrorCode;

ct::TableRowIdentity key(std::vector<std::string> columns, std::vector<std::string> values) {
  ct::TableRowIdentity identity;
  identity.columns = std::move(columns);
  identity.values = std::move(values);
  return identity;
}

std::vector<ct::TableRowIdentity> ids(std::initializer_list<const char*> values) {
  std::vector<ct::TableRowIdentity> keys;
  for (const char* value : values) keys.push_back(key({"id"}, {value}));
  return keys;
}

// key values -> version
std::map<std::vector<std::string>, std::string> by_key(const std::vector<cn::WatchRowVersion>& versions) {
  std::map<std::vector<std::string>, std::string> found;
  for (const auto& version : versions) found[version.values] = version.version;
  return found;
}

class RowWatchServer : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
    ORVANE_REQUIRE_POSTGRES(server_);
    database_ = "orvane_row_watch_" + std::to_string(::getpid());
    auto admin = open("postgres");
    ASSERT_TRUE(admin);
    batch(admin, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    batch(admin, "CREATE DATABASE " + database_);
    setup_ = open(database_);
    ASSERT_TRUE(setup_);
    batch(setup_,
          "CREATE SCHEMA shop;"
          "CREATE TABLE shop.items (id integer PRIMARY KEY, name text);"
          "INSERT INTO shop.items SELECT n, 'item ' || n FROM generate_series(1, 5) AS n;"
          "CREATE TABLE shop.regional (region text, id integer, note text, PRIMARY KEY (region, id));"
          "INSERT INTO shop.regional VALUES ('eu', 1, 'a'), ('us', 1, 'b'), ('eu', 2, 'c');"
          "CREATE TABLE shop.tagged (tags text[] PRIMARY KEY, n integer);"
          "INSERT INTO shop.tagged VALUES ('{a,b}', 1), ('{\"x y\",\"q\\\"uote\"}', 2);"
          "CREATE VIEW shop.items_view AS SELECT * FROM shop.items;"
          "CREATE MATERIALIZED VIEW shop.items_frozen AS SELECT * FROM shop.items;"
          "CREATE TABLE shop.events (id integer, day date, PRIMARY KEY (id, day)) PARTITION BY RANGE (day);"
          "CREATE TABLE shop.events_2026 PARTITION OF shop.events FOR VALUES FROM ('2026-01-01') TO ('2027-01-01');"
          "INSERT INTO shop.events VALUES (1, '2026-05-01');");
  }

  void TearDown() override {
    setup_.reset();
    if (database_.empty()) return;
    auto admin = open("postgres");
    if (admin)
      (void)rt::Runtime::shared().block_on(
          admin->client()->simple_batch("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
  }

  cn::PreparedPostgresConnection connect(const std::string& database) {
    auto request = orvane::testing::postgres_connection_request(*server_, database);
    auto opened = rt::Runtime::shared().block_on(cn::open_postgres_connection_owned(std::move(request), false));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
    if (!opened) throw std::runtime_error("cannot connect");
    return std::move(*opened);
  }

  std::shared_ptr<cn::LiveSession> open(const std::string& database) {
    return connect(database).into_live_session("setup");
  }

  static void batch(const std::shared_ptr<cn::LiveSession>& session, const std::string& sql) {
    auto done = rt::Runtime::shared().block_on(session->client()->simple_batch(sql));
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message();
  }

  static std::optional<std::string> cell(const std::shared_ptr<cn::LiveSession>& session, const std::string& sql) {
    auto rows = rt::Runtime::shared().block_on(session->client()->query(sql, {}));
    if (!rows || rows->empty() || rows->front().empty()) return std::nullopt;
    return rows->front().front();
  }

  // A manager with the test database registered as `profile`.
  void register_profile(cn::ConnectionManager& manager, const std::string& profile) {
    (void)rt::Runtime::shared().block_on(manager.register_prepared(connect(database_), profile));
  }

  orvane::Result<cn::WatchRowVersions> watch(cn::ConnectionManager& manager, const std::string& table,
                                             std::vector<ct::TableRowIdentity> keys,
                                             const std::string& schema = "shop") {
    return rt::Runtime::shared().block_on(manager.watch_row_versions("p", schema, table, std::move(keys)));
  }

  std::optional<orvane::testing::PostgresServer> server_;
  std::string database_;
  std::shared_ptr<cn::LiveSession> setup_;
};

TEST_F(RowWatchServer, versions_follow_updates_and_deletes) {
  cn::ConnectionManager manager;
  register_profile(manager, "p");
  auto session = rt::Runtime::shared().block_on(manager.current_postgres_session("p"));
  ASSERT_TRUE(session);
  const std::string generation = (*session)->generation();

  auto first = watch(manager, "items", ids({"1", "2", "999"}));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->session_generation, generation);
  auto before = by_key(first->versions);
  ASSERT_EQ(before.size(), 2u);  // 999 matches no row
  ASSERT_TRUE(before.count({"1"}) && before.count({"2"}));
  EXPECT_FALSE(before[{"1"}].empty());

  batch(setup_, "UPDATE shop.items SET name = 'changed' WHERE id = 1; DELETE FROM shop.items WHERE id = 2");
  auto second = watch(manager, "items", ids({"1", "2", "999"}));
  ASSERT_TRUE(second.ok()) << second.error().message();
  auto after = by_key(second->versions);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[{"1"}], before[{"1"}]);

  // No keys: only the session check, no read.
  auto empty = watch(manager, "no_such_table", {});
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->versions.empty());
  EXPECT_EQ(empty->session_generation, generation);

  // 500 keys are read (the keys travel as one array per column), 501 refused.
  std::vector<ct::TableRowIdentity> many;
  for (int id = 1; id <= 500; ++id) many.push_back(key({"id"}, {std::to_string(id)}));
  auto five_hundred = watch(manager, "items", many);
  ASSERT_TRUE(five_hundred.ok()) << five_hundred.error().message();
  EXPECT_EQ(five_hundred->versions.size(), 4u);
  many.push_back(key({"id"}, {"501"}));
  auto too_many = watch(manager, "items", many);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().code(), CommandErrorCode::table_preview_failed);
}

TEST_F(RowWatchServer, every_key_form_and_relation_kind) {
  cn::ConnectionManager manager;
  register_profile(manager, "p");

  // A composite key, its values as the server prints them.
  auto regional = watch(manager, "regional",
                        {key({"region", "id"}, {"eu", "1"}), key({"region", "id"}, {"us", "1"}),
                         key({"region", "id"}, {"us", "2"})});
  ASSERT_TRUE(regional.ok()) << regional.error().message();
  auto regional_rows = by_key(regional->versions);
  EXPECT_EQ(regional_rows.size(), 2u);
  EXPECT_TRUE(regional_rows.count({"eu", "1"}) && regional_rows.count({"us", "1"}));

  // An array-typed key, with quotes and blanks inside its elements.
  auto tagged = watch(manager, "tagged", {key({"tags"}, {"{a,b}"}), key({"tags"}, {"{\"x y\",\"q\\\"uote\"}"})});
  ASSERT_TRUE(tagged.ok()) << tagged.error().message();
  EXPECT_EQ(tagged->versions.size(), 2u);

  // Key values are written by the server: " 01" finds id 1 and reads back "1".
  auto spaced = watch(manager, "items", ids({" 01"}));
  ASSERT_TRUE(spaced.ok()) << spaced.error().message();
  ASSERT_EQ(spaced->versions.size(), 1u);
  EXPECT_EQ(spaced->versions.front().values, std::vector<std::string>{"1"});

  // A view answers nothing; a materialized view and a partitioned table are watched.
  auto view = watch(manager, "items_view", ids({"1"}));
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_TRUE(view->versions.empty());
  auto frozen = watch(manager, "items_frozen", ids({"1", "3"}));
  ASSERT_TRUE(frozen.ok()) << frozen.error().message();
  EXPECT_EQ(frozen->versions.size(), 2u);
  auto events = watch(manager, "events", {key({"id", "day"}, {"1", "2026-05-01"})});
  ASSERT_TRUE(events.ok()) << events.error().message();
  ASSERT_EQ(events->versions.size(), 1u);
  EXPECT_EQ(events->versions.front().values, (std::vector<std::string>{"1", "2026-05-01"}));

  struct Refusal {
    const char* what;
    std::string table;
    std::vector<ct::TableRowIdentity> keys;
    CommandErrorCode code;
  };
  const std::vector<Refusal> refusals = {
      {"a key column that no longer exists", "items", {key({"gone"}, {"1"})}, CommandErrorCode::table_preview_failed},
      {"a key value the type cannot read", "items", ids({"one"}), CommandErrorCode::table_preview_failed},
      {"a table that does not exist", "missing", ids({"1"}), CommandErrorCode::table_not_found},
      {"mismatched keys", "items", {key({"id"}, {"1"}), key({"name"}, {"x"})}, CommandErrorCode::table_preview_failed},
  };
  for (const Refusal& refusal : refusals) {
    auto refused = watch(manager, refusal.table, refusal.keys);
    ASSERT_FALSE(refused.ok()) << refusal.what;
    EXPECT_EQ(refused.error().code(), refusal.code) << refusal.what << ": " << refused.error().message();
  }
  // A system schema is never looked at.
  auto catalog = watch(manager, "pg_class", {key({"oid"}, {"1259"})}, "pg_catalog");
  ASSERT_FALSE(catalog.ok());
  EXPECT_EQ(catalog.error().code(), CommandErrorCode::table_not_found);

  // After all of that the session still serves a plain watch.
  auto again = watch(manager, "items", ids({"3"}));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->versions.size(), 1u);
}

// A table locked by another transaction keeps the version query waiting.
TEST_F(RowWatchServer, an_overrun_read_is_cancelled_and_rolled_back_before_the_locks_go) {
  cn::ConnectionManager manager;
  register_profile(manager, "p");
  auto found = rt::Runtime::shared().block_on(manager.current_postgres_session("p"));
  ASSERT_TRUE(found);
  const std::shared_ptr<cn::LiveSession> session = *found;
  auto locker = open(database_);
  batch(locker, "BEGIN; LOCK TABLE shop.items IN ACCESS EXCLUSIVE MODE");

  auto key_set = cn::watch_key_set(ids({"1"}));
  ASSERT_TRUE(key_set.ok() && key_set->has_value());
  // The overall limit passes long before the statement timeout would.
  const auto started = std::chrono::steady_clock::now();
  auto overrun = rt::Runtime::shared().block_on(
      cn::watch_postgres_row_versions(session, "shop", "items", **key_set, 60'000, 1s));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(overrun.ok());
  EXPECT_EQ(overrun.error().code(), CommandErrorCode::table_preview_timed_out);
  EXPECT_EQ(overrun.error().message(), "The table preview timed out.");
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 8s);

  // The session's backend runs nothing and holds no transaction, and the
  // locks are free for the next user.
  EXPECT_FALSE(session->exclusive_first.is_locked());
  EXPECT_FALSE(session->exclusive_third.is_locked());
  auto observer = open(database_);
  EXPECT_EQ(cell(observer, "SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(session->backend_pid())),
            "idle");
  auto wire = cn::wire_client_of(session->client());
  ASSERT_TRUE(wire);
  auto probe = rt::Runtime::shared().block_on(wire->simple_query("SELECT 1"));
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->status, pw::TransactionStatus::idle);

  // The statement timeout ends a read the same way.
  auto timed_out = rt::Runtime::shared().block_on(
      cn::watch_postgres_row_versions(session, "shop", "items", **key_set, 300, 10s));
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().code(), CommandErrorCode::table_preview_timed_out);

  batch(locker, "ROLLBACK");
  auto next = watch(manager, "items", ids({"1"}));
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(next->versions.size(), 1u);
}

TEST_F(RowWatchServer, probe_token_moves_when_a_transaction_commits) {
  cn::ConnectionManager manager;
  register_profile(manager, "p");
  auto first = rt::Runtime::shared().block_on(manager.watch_probe("p"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first->token.has_value());
  EXPECT_NE(first->token->find(':'), std::string::npos) << *first->token;
  auto session = rt::Runtime::shared().block_on(manager.current_postgres_session("p"));
  ASSERT_TRUE(session);
  EXPECT_EQ(first->session_generation, (*session)->generation());

  auto quiet = rt::Runtime::shared().block_on(manager.watch_probe("p"));
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->token, first->token);

  batch(setup_, "INSERT INTO shop.items VALUES (100, 'new')");
  auto moved = rt::Runtime::shared().block_on(manager.watch_probe("p"));
  ASSERT_TRUE(moved.ok());
  ASSERT_TRUE(moved->token.has_value());
  EXPECT_NE(moved->token, first->token);
}

// --- Through the driver -----------------------------------------------------------------

class RowWatchDrive : public RowWatchServer {
 protected:
  std::string save_profile() {
    const std::string profile_id = "5a1e0d7e-7110-4b6b-9a53-8f2a4c7f0a11";
    if (!orvane::testing::save_postgres_profile(
            data_dir(), *server_,
            {.custom_name = "Watch server", .database = database_, .ssl_mode = "disable", .locked = false},
            profile_id))
      return {};
    return profile_id;
  }
};

Json identity(const std::string& id) {
  return {{"kind", "primaryKey"}, {"name", nullptr}, {"columns", {"id"}}, {"values", {id}}};
}

TEST_F(RowWatchDrive, commands_answer_for_a_connected_profile_only) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const std::string profile_id = save_profile();
  ASSERT_FALSE(profile_id.empty());
  DriveSession session(env());
  const Json watch_args = {{"profileId", profile_id},
                           {"schemaName", "shop"},
                           {"tableName", "items"},
                           {"keys", {identity("1"), identity("2")}}};

  // Neither command connects.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"watch_probe", {{"profileId", profile_id}}}, {"watch_row_versions", watch_args}}) {
    Json refused = session.call(command, args);
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_EQ(refused["err"]["code"], "connection_session_not_found") << command;
    EXPECT_EQ(refused["err"]["message"], "This database session is no longer available.") << command;
  }

  Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  Json probe = session.call("watch_probe", {{"profileId", profile_id}});
  ASSERT_TRUE(probe.contains("ok")) << probe.dump();
  const Json& token = probe["ok"];
  ASSERT_EQ(token.size(), 3u) << token.dump();
  EXPECT_TRUE(token["sessionGeneration"].is_string());
  EXPECT_TRUE(token["token"].is_string());
  EXPECT_TRUE(token["elapsedMs"].is_number_unsigned());
  const std::vector<std::string> probe_keys = {"sessionGeneration", "token", "elapsedMs"};
  std::vector<std::string> written;
  for (const auto& item : token.items()) written.push_back(item.key());
  EXPECT_EQ(written, probe_keys);

  Json versions = session.call("watch_row_versions", watch_args);
  ASSERT_TRUE(versions.contains("ok")) << versions.dump();
  EXPECT_EQ(versions["ok"]["sessionGeneration"], token["sessionGeneration"]);
  ASSERT_EQ(versions["ok"]["versions"].size(), 2u) << versions.dump();
  for (const auto& version : versions["ok"]["versions"]) {
    EXPECT_EQ(version.size(), 2u);
    EXPECT_TRUE(version["values"].is_array());
    EXPECT_TRUE(version["version"].is_string());
  }

  Json bad_keys = session.call("watch_row_versions", {{"profileId", profile_id},
                                                      {"schemaName", "shop"},
                                                      {"tableName", "items"},
                                                      {"keys", {identity("1"), {{"kind", "primaryKey"},
                                                                                {"columns", {"id", "name"}},
                                                                                {"values", {"1", "x"}}}}}});
  ASSERT_TRUE(bad_keys.contains("err")) << bad_keys.dump();
  EXPECT_EQ(bad_keys["err"]["code"], "table_preview_failed");
  EXPECT_EQ(bad_keys["err"]["message"], "Orvane could not load data from this table.");

  Json missing = session.call("watch_row_versions",
                              {{"profileId", profile_id}, {"schemaName", "shop"}, {"tableName", "items"}});
  ASSERT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_NE(missing["err"].dump().find("keys"), std::string::npos) << missing.dump();
}

}  // namespace
