// Whole SQL runs on the test PostgreSQL server through the headless driver:
// prepare, start with a channel, batches held back by the acknowledgement
// window and released one per acknowledgement, cancellation that keeps the
// editor connection, the row limit of a locked profile stopped on the
// server, a failing script that leaves its transaction failed, a run
// without a channel, and the refusals that consume a plan.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;

constexpr const char* kOpenProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0101";
constexpr const char* kLockedProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0102";

class SqlRunDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
    ORVANE_REQUIRE_POSTGRES(server_);
    // The first run creates the store.
    ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
    save_profile(kOpenProfile, "Open", false);
    save_profile(kLockedProfile, "Locked", true);
  }

  void save_profile(const std::string& profile_id, const std::string& name, bool locked) {
    ASSERT_TRUE(orvane::testing::save_postgres_profile(
        data_dir(), *server_, {.workspace = "Tests " + name, .custom_name = name, .locked = locked}, profile_id));
  }

  static Json connect(DriveSession& session, const std::string& profile_id) {
    Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
    EXPECT_TRUE(connected.contains("ok")) << connected.dump();
    return connected;
  }

  static Json prepare(DriveSession& session, const std::string& profile_id, const std::string& editor_id,
                      const std::string& sql) {
    Json prepared = session.call(
        "prepare_sql",
        {{"request", {{"editorId", editor_id}, {"profileId", profile_id}, {"sql", sql}, {"scope", "script"}}}});
    EXPECT_TRUE(prepared.contains("ok")) << prepared.dump();
    return prepared.contains("ok") ? prepared["ok"] : Json();
  }

  // Channel messages of one kind ("batch", "complete", ...).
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

  static std::vector<Json> events(const DriveSession& session, const std::string& name) {
    std::vector<Json> found;
    for (const Json& line : session.lines())
      if (line.contains("event") && line["event"] == name) found.push_back(line["payload"]);
    return found;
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

  std::optional<orvane::testing::PostgresServer> server_;
};

TEST_F(SqlRunDrive, batches_wait_for_acknowledgements_and_the_run_completes_with_its_history) {
  DriveSession session(env());
  connect(session, kOpenProfile);
  Json plan = prepare(session, kOpenProfile, "editor-1", "SELECT g FROM generate_series(1,10000) g");
  ASSERT_TRUE(plan.contains("planId"));

  const long channel = 41;
  Json started = session.call("start_sql_query",
                              {{"request", {{"planId", plan["planId"]}, {"approved", false}, {"batchSize", 1000}}},
                               {"channel", channel}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(started["ok"]["protocolVersion"], 2);
  EXPECT_EQ(started["ok"]["editorId"], "editor-1");
  EXPECT_EQ(started["ok"]["profileId"], kOpenProfile);
  const std::string generation = started["ok"]["generation"];

  // Without acknowledgements only the window of three batches arrives.
  ASSERT_TRUE(session.wait_until([&] { return messages(session, channel, "batch").size() >= 3; }, 20s));
  session.wait_until([] { return false; }, 1500ms);
  ASSERT_EQ(messages(session, channel, "batch").size(), 3u);

  // Each acknowledgement releases exactly one more batch.
  for (std::size_t acked = 0; acked < 10; ++acked) {
    const Json batch = messages(session, channel, "batch").at(acked);
    EXPECT_EQ(batch["sequence"], acked + 1);
    EXPECT_EQ(batch["generation"], generation);
    Json acknowledged = ack(session, batch);
    ASSERT_TRUE(acknowledged.contains("ok")) << acknowledged.dump();
    const std::size_t expected = std::min<std::size_t>(acked + 4, 10);
    if (expected < 10 || acked + 1 < 10) {
      ASSERT_TRUE(session.wait_until(
          [&] { return messages(session, channel, "batch").size() >= expected; }, 20s));
    }
    if (acked < 6) {
      session.wait_until([] { return false; }, 300ms);
      EXPECT_EQ(messages(session, channel, "batch").size(), expected) << "after ack " << acked + 1;
    }
  }
  ASSERT_TRUE(session.wait_until([&] { return ended(session, channel); }, 20s));
  const auto complete = messages(session, channel, "complete");
  ASSERT_EQ(complete.size(), 1u) << Json(session.channel(channel)).dump().substr(0, 2000);
  EXPECT_EQ(complete[0]["sequence"], 11);
  ASSERT_EQ(complete[0]["statements"].size(), 1u);
  EXPECT_EQ(complete[0]["statements"][0]["status"], "completed");
  EXPECT_EQ(complete[0]["statements"][0]["rowsAffected"], 10000);

  ASSERT_TRUE(session.wait_until([&] { return events(session, "sql-history-changed").size() >= 2; }, 10s));
  for (const Json& changed : events(session, "sql-history-changed")) {
    EXPECT_EQ(changed, Json({{"profileId", kOpenProfile}, {"saved", true}}));
  }
}

TEST_F(SqlRunDrive, cancelling_a_sleep_keeps_the_editor_connection) {
  DriveSession session(env());
  connect(session, kOpenProfile);
  Json plan = prepare(session, kOpenProfile, "editor-1", "SELECT pg_sleep(60)");
  const long channel = 42;
  Json started = session.call("start_sql_query",
                              {{"request", {{"planId", plan["planId"]}, {"approved", false}}}, {"channel", channel}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string generation = started["ok"]["generation"];
  session.wait_until([] { return false; }, 500ms);

  const auto before = std::chrono::steady_clock::now();
  Json cancelled = session.call("cancel_sql", {{"request", {{"jobId", started["ok"]["jobId"]},
                                                            {"generation", generation}}}});
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled.dump();
  EXPECT_EQ(cancelled["ok"], Json({{"running", true}}));
  ASSERT_TRUE(session.wait_until([&] { return ended(session, channel); }, 12s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(messages(session, channel, "cancelled").size(), 1u) << Json(session.channel(channel)).dump();

  // The same editor runs again on the same connection.
  Json next = prepare(session, kOpenProfile, "editor-1", "SELECT 1");
  const long next_channel = 43;
  Json again = session.call("start_sql_query", {{"request", {{"planId", next["planId"]}, {"approved", false}}},
                                                {"channel", next_channel}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["generation"], generation);
  ASSERT_TRUE(session.wait_until([&] { return ended(session, next_channel); }, 20s));
  EXPECT_EQ(messages(session, next_channel, "complete").size(), 1u) << Json(session.channel(next_channel)).dump();
}

TEST_F(SqlRunDrive, a_locked_profile_stops_at_the_row_limit_on_the_server) {
  DriveSession session(env());
  connect(session, kLockedProfile);
  Json plan = prepare(session, kLockedProfile, "editor-1", "SELECT g FROM generate_series(1,1000000) g");
  const long channel = 44;
  Json started = session.call(
      "start_sql_query",
      {{"request", {{"planId", plan["planId"]}, {"approved", false}, {"maxRows", 100}}}, {"channel", channel}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  // One batch holds all 100 rows: no acknowledgement is needed.
  ASSERT_TRUE(session.wait_until([&] { return ended(session, channel); }, 30s));
  std::size_t rows = 0;
  for (const Json& batch : messages(session, channel, "batch")) {
    rows += batch["cells"].size();
  }
  EXPECT_EQ(rows, 100u);
  const auto complete = messages(session, channel, "complete");
  ASSERT_EQ(complete.size(), 1u) << Json(session.channel(channel)).dump().substr(0, 2000);
  EXPECT_EQ(complete[0]["rowLimitReached"], true);
  EXPECT_EQ(complete[0]["rowLimitStoppedOnServer"], true);
  ASSERT_EQ(complete[0]["statements"].size(), 1u);
  EXPECT_EQ(complete[0]["statements"][0]["message"],
            "Stopped on the server after 100 rows at the row limit; the total is unknown.");
}

TEST_F(SqlRunDrive, a_syntax_error_in_a_transaction_fails_the_run_and_the_transaction) {
  DriveSession session(env());
  connect(session, kOpenProfile);
  const std::string sql = "BEGIN; SELEC 1; SELECT 2";
  Json plan = prepare(session, kOpenProfile, "editor-1", sql);
  const long channel = 45;
  Json started = session.call("start_sql_query",
                              {{"request", {{"planId", plan["planId"]}, {"approved", true}}}, {"channel", channel}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  ASSERT_TRUE(session.wait_until([&] { return ended(session, channel); }, 20s));
  const auto failed = messages(session, channel, "failed");
  ASSERT_EQ(failed.size(), 1u) << Json(session.channel(channel)).dump();
  const Json& statements = failed[0]["statements"];
  ASSERT_GE(statements.size(), 2u);
  const Json& error = statements[1]["error"];
  EXPECT_EQ(error["code"], "42601");
  ASSERT_TRUE(error["offset"].is_number()) << error.dump();
  EXPECT_EQ(error["offset"].get<std::uint64_t>(), sql.find("SELEC 1"));

  Json state = session.call("get_editor_transaction",
                            {{"request", {{"profileId", kOpenProfile},
                                          {"editorId", "editor-1"},
                                          {"generation", started["ok"]["generation"]}}}});
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  EXPECT_EQ(state["ok"]["status"], "failedTransaction");
}

TEST_F(SqlRunDrive, a_run_without_a_channel_sends_window_events) {
  DriveSession session(env());
  connect(session, kOpenProfile);
  Json plan = prepare(session, kOpenProfile, "editor-1", "SELECT 1 AS one");
  Json started = session.call("start_sql_query", {{"request", {{"planId", plan["planId"]}, {"approved", false}}}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  ASSERT_TRUE(session.wait_until([&] { return !events(session, "sql-query-complete").empty(); }, 20s));
  const auto batches = events(session, "sql-query-batch");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["jobId"], started["ok"]["jobId"]);
  EXPECT_EQ(batches[0]["generation"], started["ok"]["generation"]);
}

// A consumer that goes away: once its channel is closed the next batch
// cannot be delivered, the run stops and the editor connection is free for
// the next run.
TEST_F(SqlRunDrive, a_closed_channel_stops_the_run_and_frees_the_connection) {
  DriveSession session(env());
  connect(session, kOpenProfile);
  Json plan = prepare(session, kOpenProfile, "editor-1", "SELECT g FROM generate_series(1,1000000) g");
  const long channel = 46;
  Json started = session.call("start_sql_query",
                              {{"request", {{"planId", plan["planId"]}, {"approved", false}, {"batchSize", 1000}}},
                               {"channel", channel}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  ASSERT_TRUE(session.wait_until([&] { return messages(session, channel, "batch").size() >= 3; }, 20s));

  session.send_line({{"closeChannel", channel}});
  ASSERT_TRUE(session.wait_until(
      [&] {
        for (const Json& line : session.lines())
          if (line.contains("channelClosed") && line["channelClosed"] == channel) return true;
        return false;
      },
      10s));
  // The window's acknowledgement lets the run try its next batch, which
  // cannot be delivered.
  Json acknowledged = ack(session, messages(session, channel, "batch").at(0));
  ASSERT_TRUE(acknowledged.contains("ok")) << acknowledged.dump();

  const Json cancel = {{"request", {{"jobId", started["ok"]["jobId"]}, {"generation", started["ok"]["generation"]}}}};
  ASSERT_TRUE(session.wait_until(
      [&] {
        Json answer = session.call("cancel_sql", cancel);
        return answer.contains("ok") && answer["ok"]["running"] == false;
      },
      20s));

  Json next = prepare(session, kOpenProfile, "editor-1", "SELECT 1");
  const long next_channel = 47;
  Json again = session.call("start_sql_query", {{"request", {{"planId", next["planId"]}, {"approved", false}}},
                                                {"channel", next_channel}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["generation"], started["ok"]["generation"]);
  ASSERT_TRUE(session.wait_until([&] { return ended(session, next_channel); }, 20s));
  EXPECT_EQ(messages(session, next_channel, "complete").size(), 1u) << Json(session.channel(next_channel)).dump();
}

TEST_F(SqlRunDrive, refusals_that_consume_the_plan) {
  DriveSession session(env());
  connect(session, kOpenProfile);
  Json plan = prepare(session, kOpenProfile, "editor-1", "DROP TABLE IF EXISTS orvane_never_created");
  ASSERT_EQ(plan["requiresConfirmation"], true) << plan.dump();
  Json refused = session.call("start_sql_query", {{"request", {{"planId", plan["planId"]}, {"approved", false}}}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["code"], "sql_approval_required");
  EXPECT_EQ(refused["err"]["message"], "Review and confirm this high-risk SQL before running it.");

  Json again = session.call("start_sql_query", {{"request", {{"planId", plan["planId"]}, {"approved", true}}}});
  ASSERT_TRUE(again.contains("err")) << again.dump();
  EXPECT_EQ(again["err"]["code"], "sql_plan_expired");
  EXPECT_EQ(again["err"]["message"], "This SQL plan is no longer current. Prepare it again.");

  // A missing parameter value consumes the plan too.
  Json with_parameter = prepare(session, kOpenProfile, "editor-1", "SELECT :id");
  Json missing = session.call("start_sql_query",
                              {{"request", {{"planId", with_parameter["planId"]}, {"approved", false}}}});
  ASSERT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_EQ(missing["err"]["code"], "sql_statement_invalid");
  Json later = session.call("start_sql_query",
                            {{"request",
                              {{"planId", with_parameter["planId"]},
                               {"approved", false},
                               {"parameters", Json::array({{{"key", with_parameter["parameters"][0]["key"]},
                                                            {"value", "1"},
                                                            {"kind", "number"}}})}}}});
  ASSERT_TRUE(later.contains("err")) << later.dump();
  EXPECT_EQ(later["err"]["code"], "sql_plan_expired");

  // Nothing was recorded for refused starts.
  EXPECT_TRUE(events(session, "sql-history-changed").empty());
}

}  // namespace
