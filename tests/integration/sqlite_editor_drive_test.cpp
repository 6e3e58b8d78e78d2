// SQLite editors through the headless driver, on real database files: the
// sample connection of a first start counts its customers; a file profile
// runs a script whose rows stream in acknowledged batches, a statement is
// cancelled, another stopped at its time limit, a manual transaction is
// begun and rolled back; and the editor refuses ATTACH and a key pragma
// before a plan is made.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include "core/sqlite/connection.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;

constexpr const char* kFileProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0301";

class SqliteEditorDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // The first run creates the store with its sample connection.
    ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  }

  // A database file with `rows` rows in `items`, and a profile over it.
  std::filesystem::path make_file_profile(int rows) {
    const std::filesystem::path path = data_dir() / "editor-test.db";
    {
      auto connection = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
      EXPECT_TRUE(connection.exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL)"));
      EXPECT_TRUE(connection.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                  std::to_string(rows) + ") INSERT INTO items SELECT i, 'item ' || i FROM n"));
    }
    EXPECT_TRUE(orvane::testing::save_sqlite_profile(data_dir(), kFileProfile, path.string(), "Editor file",
                                                     "SQLite files", false));
    return path;
  }

  static void connect(DriveSession& session, const std::string& profile_id) {
    Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  }

  static Json prepare(DriveSession& session, const std::string& profile_id, const std::string& editor_id,
                      const std::string& sql, std::optional<int> timeout_ms = std::nullopt) {
    Json request = {{"editorId", editor_id}, {"profileId", profile_id}, {"sql", sql}, {"scope", "script"}};
    if (timeout_ms) request["statementTimeoutMs"] = *timeout_ms;
    return session.call("prepare_sql", {{"request", request}});
  }

  static Json start(DriveSession& session, const Json& plan, long channel) {
    return session.call("start_sql_query",
                        {{"request", {{"planId", plan["planId"]}, {"approved", true}, {"batchSize", 1000}}},
                         {"channel", channel}});
  }

  static std::vector<Json> messages(const DriveSession& session, long channel, const std::string& kind) {
    std::vector<Json> found;
    for (const Json& message : session.channel(channel))
      if (message.value("event", "") == kind) found.push_back(message["payload"]);
    return found;
  }

  static bool ended(const DriveSession& session, long channel) {
    for (const Json& message : session.channel(channel)) {
      const std::string kind = message.value("event", "");
      if (kind == "complete" || kind == "failed" || kind == "cancelled") return true;
    }
    return false;
  }

  static Json ack(DriveSession& session, const Json& batch) {
    return session.call("ack_sql_query_batch", {{"request",
                                                 {{"protocolVersion", 2},
                                                  {"jobId", batch["jobId"]},
                                                  {"generation", batch["generation"]},
                                                  {"statementId", batch["statementId"]},
                                                  {"resultSetId", batch["resultSetId"]},
                                                  {"sequence", batch["sequence"]}}}});
  }

  // Acknowledges every batch as it arrives until the run ends.
  static void acknowledge_to_the_end(DriveSession& session, long channel) {
    std::size_t acked = 0;
    while (!ended(session, channel)) {
      const auto batches = messages(session, channel, "batch");
      for (; acked < batches.size(); ++acked) ASSERT_TRUE(ack(session, batches[acked]).contains("ok"));
      session.wait_until([&] { return ended(session, channel) || messages(session, channel, "batch").size() > acked; },
                         20s);
    }
  }
};

TEST_F(SqliteEditorDrive, the_sample_connection_counts_its_customers) {
  DriveSession session(env());
  Json tree = session.call("list_connection_tree", Json::object());
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  const Json& sample = tree["ok"]["workspaces"][0]["environments"][0]["connections"][0];
  ASSERT_EQ(sample["customName"], "Sample coffee shop") << sample.dump();
  const std::string profile_id = sample["id"];
  connect(session, profile_id);

  Json prepared = prepare(session, profile_id, "editor-1", "SELECT count(*) FROM customers");
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(prepared["ok"]["statements"][0]["safety"], "readOnly");
  Json started = start(session, prepared["ok"], 51);
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  acknowledge_to_the_end(session, 51);
  const auto batches = messages(session, 51, "batch");
  ASSERT_EQ(batches.size(), 1u);
  // Compact batches: a cell of its column's kind ("n" here) is a bare string.
  EXPECT_EQ(batches[0]["kinds"], "n") << batches[0].dump();
  EXPECT_EQ(batches[0]["cells"][0][0], "20000") << batches[0].dump();
  ASSERT_EQ(messages(session, 51, "complete").size(), 1u) << Json(session.channel(51)).dump().substr(0, 2000);
}

TEST_F(SqliteEditorDrive, a_script_streams_in_acknowledged_batches_and_cancel_and_time_limit_stop_statements) {
  make_file_profile(5000);
  DriveSession session(env());
  connect(session, kFileProfile);
  Json prepared = prepare(session, kFileProfile, "editor-1",
                          "UPDATE items SET name = upper(name) WHERE id <= 10;\n"
                          "SELECT id, name FROM items ORDER BY id;\n"
                          "SELECT count(*) FROM items WHERE name GLOB 'ITEM *'");
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  ASSERT_EQ(prepared["ok"]["statements"].size(), 3u);
  EXPECT_EQ(prepared["ok"]["statements"][0]["safety"], "mutation");

  Json started = start(session, prepared["ok"], 61);
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  // Without acknowledgements only the window of three batches arrives.
  ASSERT_TRUE(session.wait_until([&] { return messages(session, 61, "batch").size() >= 3; }, 20s));
  session.wait_until([] { return false; }, 1s);
  EXPECT_EQ(messages(session, 61, "batch").size(), 3u);
  EXPECT_FALSE(ended(session, 61));
  acknowledge_to_the_end(session, 61);
  const auto batches = messages(session, 61, "batch");
  ASSERT_EQ(batches.size(), 6u);  // 5 x 1000 rows, then the count
  for (std::size_t batch_idx = 0; batch_idx < batches.size(); ++batch_idx)
    EXPECT_EQ(batches[batch_idx]["sequence"], batch_idx + 1);
  EXPECT_EQ(batches[4]["rowOffset"], 4000);
  EXPECT_EQ(batches[0]["kinds"], "nt");
  EXPECT_EQ(batches[0]["cells"][0][1], "ITEM 1");
  EXPECT_EQ(batches[4]["cells"].size(), 1000u);
  EXPECT_EQ(batches[5]["cells"][0][0], "10");
  const auto complete = messages(session, 61, "complete");
  ASSERT_EQ(complete.size(), 1u);
  ASSERT_EQ(complete[0]["statements"].size(), 3u);
  EXPECT_EQ(complete[0]["statements"][0]["rowsAffected"], 10);

  // A statement that never ends, cancelled.
  const std::string endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
  Json long_plan = prepare(session, kFileProfile, "editor-1", endless);
  ASSERT_TRUE(long_plan.contains("ok")) << long_plan.dump();
  Json running = start(session, long_plan["ok"], 62);
  ASSERT_TRUE(running.contains("ok")) << running.dump();
  session.wait_until([] { return false; }, 500ms);
  Json cancelled = session.call("cancel_sql", {{"request", {{"jobId", running["ok"]["jobId"]},
                                                            {"generation", running["ok"]["generation"]}}}});
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  ASSERT_TRUE(session.wait_until([&] { return ended(session, 62); }, 15s));
  EXPECT_EQ(messages(session, 62, "cancelled").size(), 1u) << Json(session.channel(62)).dump().substr(0, 2000);

  // The same statement under a one-second time limit.
  Json limited_plan = prepare(session, kFileProfile, "editor-1", endless, 1000);
  ASSERT_TRUE(limited_plan.contains("ok")) << limited_plan.dump();
  ASSERT_TRUE(start(session, limited_plan["ok"], 63).contains("ok"));
  ASSERT_TRUE(session.wait_until([&] { return ended(session, 63); }, 15s));
  const auto failed = messages(session, 63, "failed");
  ASSERT_EQ(failed.size(), 1u) << Json(session.channel(63)).dump().substr(0, 2000);
  EXPECT_NE(failed[0].dump().find("The statement ran longer than the 1-second statement timeout and was stopped."),
            std::string::npos)
      << failed[0].dump();

  // The editor still runs statements afterwards.
  Json after = prepare(session, kFileProfile, "editor-1", "SELECT 1");
  ASSERT_TRUE(after.contains("ok")) << after.dump();
  ASSERT_TRUE(start(session, after["ok"], 64).contains("ok"));
  acknowledge_to_the_end(session, 64);
  EXPECT_EQ(messages(session, 64, "complete").size(), 1u);
}

TEST_F(SqliteEditorDrive, a_manual_transaction_is_begun_used_and_rolled_back) {
  const auto path = make_file_profile(3);
  DriveSession session(env());
  connect(session, kFileProfile);
  Json read = session.call("get_editor_transaction",
                           {{"request", {{"profileId", kFileProfile}, {"editorId", "editor-1"}}}});
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(read["ok"]["status"], "idle");
  const Json identity = read["ok"]["identity"];
  const std::uint64_t revision = read["ok"]["revision"];

  Json begun = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "begin"}, {"expectedRevision", revision}}}});
  ASSERT_TRUE(begun.contains("ok")) << begun.dump();
  EXPECT_EQ(begun["ok"]["status"], "inTransaction");
  EXPECT_EQ(begun["ok"]["message"], "Transaction started. Changes remain uncommitted until Commit.");

  Json prepared = prepare(session, kFileProfile, "editor-1", "DELETE FROM items WHERE id = 1");
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  ASSERT_TRUE(start(session, prepared["ok"], 71).contains("ok"));
  acknowledge_to_the_end(session, 71);
  ASSERT_EQ(messages(session, 71, "complete").size(), 1u) << Json(session.channel(71)).dump().substr(0, 2000);

  Json inside = session.call("get_editor_transaction",
                             {{"request", {{"profileId", kFileProfile}, {"editorId", "editor-1"}}}});
  ASSERT_TRUE(inside.contains("ok")) << inside.dump();
  EXPECT_EQ(inside["ok"]["status"], "inTransaction");
  Json rolled_back = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "rollback"}, {"expectedRevision", inside["ok"]["revision"]}}}});
  ASSERT_TRUE(rolled_back.contains("ok")) << rolled_back.dump();
  EXPECT_EQ(rolled_back["ok"]["status"], "idle");
  EXPECT_EQ(rolled_back["ok"]["message"], "Transaction rolled back.");

  auto check = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READONLY).value();
  EXPECT_EQ(check.query_int64("SELECT count(*) FROM items").value(), 3);
}

TEST_F(SqliteEditorDrive, attach_and_key_pragmas_are_refused_before_a_plan_is_made) {
  const auto path = make_file_profile(1);
  DriveSession session(env());
  connect(session, kFileProfile);
  const std::string refusal =
      "This SQLite operation is unavailable in the SQL editor. Database attachment and sensitive connection settings "
      "are restricted.";
  for (const std::string sql : {"ATTACH '" + path.string() + "' AS other", std::string("PRAGMA key = 'x'"),
                                std::string("PRAGMA rekey = 'x'")}) {
    Json prepared = prepare(session, kFileProfile, "editor-1", sql);
    ASSERT_TRUE(prepared.contains("err")) << sql << ": " << prepared.dump();
    EXPECT_EQ(prepared["err"]["message"], refusal) << sql;
  }
  // Behind a harmless first statement the run refuses it in its turn.
  Json prepared = prepare(session, kFileProfile, "editor-1", "SELECT 1; ATTACH 'x.db' AS x");
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  ASSERT_TRUE(start(session, prepared["ok"], 81).contains("ok"));
  acknowledge_to_the_end(session, 81);
  const auto failed = messages(session, 81, "failed");
  ASSERT_EQ(failed.size(), 1u) << Json(session.channel(81)).dump().substr(0, 2000);
  EXPECT_NE(failed[0].dump().find(refusal), std::string::npos) << failed[0].dump();
}

}  // namespace
