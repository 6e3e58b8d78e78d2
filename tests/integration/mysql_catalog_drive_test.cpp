// A MariaDB profile through the headless driver against the test server:
// the object tree lists the base tables, a table preview pages through a
// table with its key and BIT values, the row count is exact, grid edits
// commit and a stale one is a conflict; on a MyISAM table a stale second
// update leaves the first one saved, and the failure says so with
// keptChanges 1. The database is made with the mariadb client and dropped
// again. Skipped when the ORVANE_TEST_MARIADB_* variables are missing.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using namespace std::chrono_literals;

using orvane::testing::environment_value;
using orvane::testing::mariadb_address_set;
using orvane::testing::open_profile_store;

constexpr const char* kProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0311";

std::string shell_quote(const std::string& value) {
  std::string quoted = "'";
  for (char character : value) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  return quoted + "'";
}

// Runs a script with the mariadb client as the test server's root; its
// tab-separated rows, or none when the client failed.
std::optional<std::vector<std::string>> run_sql(const std::string& script) {
  char path[] = "/tmp/orvane-mysql-catalog-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  std::ofstream(path) << script;
  const std::string command = "mariadb --no-defaults --connect-timeout=10 --protocol=tcp -h " +
                              shell_quote(environment_value("ORVANE_TEST_MARIADB_HOST").value_or("127.0.0.1")) +
                              " -P " + shell_quote(environment_value("ORVANE_TEST_MARIADB_PORT").value_or("3306")) +
                              " -u " + shell_quote(environment_value("ORVANE_TEST_MARIADB_USER").value_or("root")) +
                              " -N -B < " + path + " 2>/dev/null";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::remove(path);
    return std::nullopt;
  }
  char buffer[512];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  const int status = pclose(pipe);
  std::remove(path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = output.find('\n', start);
    rows.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

class MysqlCatalogDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    database_ = "orvane_catalog_" + std::to_string(getpid());
  }
  void TearDown() override {
    if (made_) run_sql("DROP DATABASE IF EXISTS `" + database_ + "`;");
    DriveTest::TearDown();
  }
  bool has_server() const {
    return mariadb_address_set();
  }

  void make_database() {
    made_ = true;
    std::string script = "DROP DATABASE IF EXISTS `" + database_ + "`;\nCREATE DATABASE `" + database_ + "`;\nUSE `" +
                         database_ + "`;\n";
    script +=
        "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), price DOUBLE, flags BIT(3)) ENGINE=InnoDB;\n"
        "INSERT INTO items SELECT seq, CONCAT('item ', seq), seq * 1.5, seq % 8 FROM seq_1_to_40;\n"
        "CREATE TABLE legacy (id INT PRIMARY KEY, n INT) ENGINE=MyISAM;\n"
        "INSERT INTO legacy VALUES (1, 1), (2, 2), (3, 3);\n"
        "CREATE VIEW cheap AS SELECT * FROM items WHERE price < 5;\n";
    ASSERT_TRUE(run_sql(script));
  }

  void save_profile() {
    auto store = open_profile_store(data_dir());
    ASSERT_TRUE(store);
    const Json save = {
        {"workspace", {{"newName", "Tests"}, {"color", "violet"}}},
        {"environment", {{"newName", "Local"}}},
        {"customName", "MariaDB shop"},
        {"locked", false},
        {"connection",
         {{"host", environment_value("ORVANE_TEST_MARIADB_HOST").value_or("127.0.0.1")},
          {"port", std::stoi(environment_value("ORVANE_TEST_MARIADB_PORT").value_or("3306"))},
          {"database", database_},
          {"username", environment_value("ORVANE_TEST_MARIADB_USER").value_or("root")},
          {"sslMode", "disable"},
          {"connectTimeoutSeconds", 10}}},
    };
    auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(save.dump());
    ASSERT_TRUE(request.ok()) << request.error();
    auto saved = store->save_profile(*request, kProfile, "mariadb");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
  }

  std::string database_;
  bool made_ = false;
};

Json change_set(const std::string& database, const std::string& generation, const std::string& table) {
  return {{"paneId", "pane-1"},
          {"profileId", kProfile},
          {"schemaName", database},
          {"tableName", table},
          {"sessionGeneration", generation}};
}

Json update(const std::string& id, const std::string& column, const std::string& before, const std::string& after) {
  return {{"identity", {{"kind", "primaryKey"}, {"name", nullptr}, {"columns", {"id"}}, {"values", {id}}}},
          {"changes",
           {{{"column", column},
             {"original", {{"kind", "text"}, {"value", before}}},
             {"proposed", {{"kind", "text"}, {"value", after}}}}}}};
}

TEST_F(MysqlCatalogDrive, TreePreviewCountAndGridEditsIncludingAStaleMyisamBatch) {
  ORVANE_REQUIRE_MARIADB(has_server());
  ASSERT_NO_FATAL_FAILURE(make_database());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_profile());
  DriveSession session(env());

  // The tree: the database's base tables, the view left out.
  Json tree = session.call("list_postgres_tables", {{"profileId", kProfile}, {"refresh", false}});
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  ASSERT_EQ(tree["ok"]["schemas"].size(), 1u);
  EXPECT_EQ(tree["ok"]["schemas"][0]["name"], database_);
  Json names = Json::array();
  for (const auto& table : tree["ok"]["schemas"][0]["tables"]) names.push_back(table["name"]);
  EXPECT_EQ(names, Json::array({"items", "legacy"}));
  const std::string generation = tree["ok"]["sessionGeneration"];

  // A page sorted by name, the key after it; BIT values as numbers.
  Json page = session.call("preview_postgres_table",
                           {{"profileId", kProfile},
                            {"schemaName", database_},
                            {"tableName", "items"},
                            {"offset", 0},
                            {"pageSize", 25},
                            {"searchQuery", ""},
                            {"sorts", Json::array({{{"column", "name"}, {"direction", "desc"}}})}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  const Json& preview = page["ok"];
  EXPECT_EQ(preview["sessionGeneration"], generation);
  EXPECT_EQ(preview["rows"].size(), 25u);
  EXPECT_TRUE(preview["hasMore"].get<bool>());
  EXPECT_EQ(preview["orderedBy"], Json::array({"id"}));
  EXPECT_TRUE(preview["editability"]["enabled"].get<bool>());
  EXPECT_EQ(preview["columns"][0]["primaryKeyPosition"], 1);
  EXPECT_EQ(preview["columns"][3]["displayKind"], "numeric");
  // "item 9" sorts first in descending text order; 9 % 8 = 1.
  EXPECT_EQ(preview["rows"][0]["cells"], Json::array({"9", "item 9", "13.5", "1"}));
  EXPECT_EQ(preview["rows"][0]["identity"]["values"], Json::array({"9"}));
  EXPECT_NE(preview["querySql"].get<std::string>().find("ORDER BY `name` DESC, `id` ASC LIMIT 26 OFFSET 0"),
            std::string::npos)
      << preview["querySql"];

  Json counted = session.call(
      "count_table_rows", {{"profileId", kProfile}, {"schemaName", database_}, {"tableName", "items"}, {"searchQuery", ""}});
  ASSERT_TRUE(counted.contains("ok")) << counted.dump();
  EXPECT_EQ(counted["ok"]["count"], 40);

  // A grid edit commits; the same one again no longer matches its row.
  Json changes = change_set(database_, generation, "items");
  changes["rows"] = {update("7", "name", "item 7", "renamed")};
  Json first = session.call("apply_table_edits", {{"changes", {{"changes", changes}}}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"], Json::parse(R"({"status":"committed","rowsAffected":1})"));
  EXPECT_EQ(run_sql("SELECT name FROM `" + database_ + "`.items WHERE id = 7;"), std::vector<std::string>{"renamed"});
  Json again = session.call("apply_table_edits", {{"changes", {{"changes", changes}}}});
  ASSERT_TRUE(again.contains("err")) << again.dump();
  EXPECT_EQ(again["err"]["code"], "table_edit_conflict");

  // A BIT value outside its width is refused before anything is written.
  Json bits = change_set(database_, generation, "items");
  bits["rows"] = {update("1", "flags", "1", "8")};
  Json refused = session.call("apply_table_edits", {{"changes", {{"changes", bits}}}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["code"], "table_edit_invalid_value");

  // MyISAM: the first update is written, the stale second one matches
  // nothing, and the first cannot be rolled back.
  Json stale = change_set(database_, generation, "legacy");
  stale["rows"] = {update("1", "n", "1", "10"), update("2", "n", "999", "20")};
  Json kept = session.call("apply_table_edits", {{"changes", {{"changes", stale}}}});
  ASSERT_TRUE(kept.contains("err")) << kept.dump();
  EXPECT_EQ(kept["err"]["code"], "table_edit_conflict");
  const std::string message = kept["err"]["message"];
  EXPECT_TRUE(message.ends_with("One change in this batch stayed saved: MyISAM tables can't roll back. Refresh the "
                                "table before applying again."))
      << message;
  EXPECT_EQ(kept["err"]["keptChanges"], 1);
  EXPECT_EQ(run_sql("SELECT n FROM `" + database_ + "`.legacy ORDER BY id;"),
            (std::vector<std::string>{"10", "2", "3"}));
}

}  // namespace

namespace {

Json prepare_script(DriveSession& session, const std::string& sql, std::optional<std::uint64_t> timeout_ms = {}) {
  Json request = {{"editorId", "editor-my"}, {"profileId", kProfile}, {"sql", sql}, {"scope", "script"}};
  if (timeout_ms) request["statementTimeoutMs"] = *timeout_ms;
  Json prepared = session.call("prepare_sql", {{"request", request}});
  return prepared;
}

std::vector<Json> channel_events(const DriveSession& session, long channel, const std::string& kind) {
  std::vector<Json> found;
  for (const Json& message : session.channel(channel))
    if (message.value("event", "") == kind) found.push_back(message["payload"]);
  return found;
}

bool channel_ended(const DriveSession& session, long channel) {
  for (const Json& message : session.channel(channel)) {
    const std::string kind = message.value("event", "");
    if (kind == "complete" || kind == "failed" || kind == "cancelled") return true;
  }
  return false;
}

// Starts a prepared plan on `channel` and acknowledges every batch until the
// run ends; the end message.
Json run_to_end(DriveSession& session, const Json& plan, long channel, std::chrono::seconds limit) {
  Json started = session.call("start_sql_query",
                              {{"request", {{"planId", plan["planId"]}, {"approved", true}}}, {"channel", channel}});
  EXPECT_TRUE(started.contains("ok")) << started.dump();
  std::size_t acked = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!channel_ended(session, channel) && std::chrono::steady_clock::now() < deadline) {
    session.wait_until([&] { return channel_events(session, channel, "batch").size() > acked || channel_ended(session, channel); },
                       1s);
    const auto batches = channel_events(session, channel, "batch");
    for (; acked < batches.size(); ++acked) {
      const Json& batch = batches[acked];
      session.call("ack_sql_query_batch", {{"request",
                                            {{"protocolVersion", 2},
                                             {"jobId", batch["jobId"]},
                                             {"generation", batch["generation"]},
                                             {"statementId", batch["statementId"]},
                                             {"resultSetId", batch["resultSetId"]},
                                             {"sequence", batch["sequence"]}}}});
    }
  }
  for (const Json& message : session.channel(channel)) {
    const std::string kind = message.value("event", "");
    if (kind == "complete" || kind == "failed" || kind == "cancelled") return message;
  }
  ADD_FAILURE() << "the run did not end: " << Json(session.channel(channel)).dump().substr(0, 2000);
  return Json();
}

}  // namespace

// The MariaDB editor through the headless driver: a script with DELIMITER
// blocks runs statement by statement, a statement past its time limit is
// stopped on the server (and nothing is left running there), a cancelled
// SLEEP leaves the editor's connection usable, and the editor refuses what
// it must (SET NAMES; a stored program body without DELIMITER).
TEST_F(MysqlCatalogDrive, EditorRunsScriptsStopsAtTimeLimitsAndCancels) {
  ORVANE_REQUIRE_MARIADB(has_server());
  ASSERT_NO_FATAL_FAILURE(make_database());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_profile());
  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", kProfile}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  // A script with a procedure defined between DELIMITER lines, then called.
  const std::string script =
      "DROP PROCEDURE IF EXISTS two_rows;\n"
      "DELIMITER $$\n"
      "CREATE PROCEDURE two_rows() BEGIN SELECT id FROM items WHERE id <= 2 ORDER BY id; END$$\n"
      "DELIMITER ;\n"
      "CALL two_rows();\n"
      "SELECT COUNT(*) FROM items;";
  Json plan = prepare_script(session, script);
  ASSERT_TRUE(plan.contains("ok")) << plan.dump();
  ASSERT_EQ(plan["ok"]["statements"].size(), 4u) << plan.dump();
  Json done = run_to_end(session, plan["ok"], 51, 30s);
  ASSERT_EQ(done.value("event", ""), "complete") << done.dump();
  std::vector<Json> rows;
  for (const Json& batch : channel_events(session, 51, "batch"))
    for (const Json& row : batch["cells"]) rows.push_back(row);
  // The procedure's two rows, then the count.
  EXPECT_EQ(Json(rows), Json::parse(R"([["1"],["2"],["40"]])")) << Json(session.channel(51)).dump().substr(0, 2000);

  // A 2-second statement time limit stops SLEEP(30) on the server.
  Json sleepy = prepare_script(session, "SELECT SLEEP(30)", 2000);
  ASSERT_TRUE(sleepy.contains("ok")) << sleepy.dump();
  const auto before = std::chrono::steady_clock::now();
  Json timed_out = run_to_end(session, sleepy["ok"], 52, 20s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
  EXPECT_NE(timed_out.dump().find("The statement ran longer than the 2-second statement timeout and was stopped."),
            std::string::npos)
      << timed_out.dump();
  // Nothing of this editor's is left running on the server (other tests may
  // sleep in their own databases at the same time).
  const std::string left_running = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + database_ +
                                   "' AND COMMAND = 'Query' AND INFO LIKE '%SLEEP(30)%' AND ID <> CONNECTION_ID();";
  const auto running = run_sql(left_running);
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, std::vector<std::string>{"0"});

  // cancel_sql during SLEEP(60), then SELECT 1 on the same editor.
  Json long_sleep = prepare_script(session, "SELECT SLEEP(60)");
  ASSERT_TRUE(long_sleep.contains("ok")) << long_sleep.dump();
  Json started = session.call("start_sql_query", {{"request", {{"planId", long_sleep["ok"]["planId"]}, {"approved", true}}},
                                                  {"channel", 53}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  session.wait_until([] { return false; }, 1500ms);
  const auto cancel_at = std::chrono::steady_clock::now();
  Json cancelled = session.call(
      "cancel_sql", {{"request", {{"jobId", started["ok"]["jobId"]}, {"generation", started["ok"]["generation"]}}}});
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  ASSERT_TRUE(session.wait_until([&] { return channel_ended(session, 53); }, 15s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancel_at, 11s);
  EXPECT_EQ(channel_events(session, 53, "cancelled").size(), 1u) << Json(session.channel(53)).dump();
  Json one = prepare_script(session, "SELECT 1");
  ASSERT_TRUE(one.contains("ok")) << one.dump();
  Json after = run_to_end(session, one["ok"], 54, 20s);
  EXPECT_EQ(after.value("event", ""), "complete") << after.dump();

  // Refusals at prepare time.
  Json names = prepare_script(session, "SET NAMES latin1");
  ASSERT_TRUE(names.contains("err")) << names.dump();
  EXPECT_EQ(names["err"]["message"],
            "The editor does not run SET NAMES, character set changes or RESET: they would change how Orvane reads "
            "this connection. Reconnect to start a fresh session.");
  Json body = prepare_script(session, "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END");
  ASSERT_TRUE(body.contains("err")) << body.dump();
  EXPECT_EQ(body["err"]["message"],
            "Wrap a stored program with a BEGIN \u2026 END body in DELIMITER $$ \u2026 $$ so its statements stay together.");
}
