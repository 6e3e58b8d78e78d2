// A manual editor transaction on the test PostgreSQL server through the
// headless driver: the editor's session is opened by a state read, BEGIN
// made against revision 0 reads back as "inTransaction" with revision 1,
// closing the application is then refused with the open-transaction
// sentence, and after ROLLBACK the close goes through. Then the window's
// whole manual round: the bookkeeping announces the begin, the server
// control performs it, a statement fails inside, commit is refused by both
// the bookkeeping and the server, and the rollback resolves the editor's
// open history row with "sql-history-changed".
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;

constexpr const char* kTransactionOpen =
    "A SQL editor has an open or unconfirmed transaction. Commit or roll back in that editor before closing it or "
    "changing the connection.";

class EditorTransactionDrive : public DriveTest {
 protected:
  // Saves a profile of the test server into the store the driver created.
  std::string save_postgres_profile(const orvane::testing::PostgresServer& server) {
    const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0007";
    // New profiles are locked (read-only SQL) unless saved otherwise.
    if (!orvane::testing::save_postgres_profile(data_dir(), server, {.custom_name = "Test server", .locked = false},
                                                profile_id))
      return {};
    return profile_id;
  }

  static Json identity_of(const std::string& profile_id, const std::string& editor_id, const std::string& generation) {
    return {{"editorId", editor_id}, {"profileId", profile_id}, {"generation", generation}};
  }

  // Runs `sql` in the editor and waits for its terminal message; its kind.
  static std::string run_sql(DriveSession& session, const std::string& profile_id, const std::string& editor_id,
                             const std::string& sql, long channel) {
    Json prepared = session.call(
        "prepare_sql",
        {{"request", {{"editorId", editor_id}, {"profileId", profile_id}, {"sql", sql}, {"scope", "script"}}}});
    EXPECT_TRUE(prepared.contains("ok")) << prepared.dump();
    if (!prepared.contains("ok")) return {};
    Json started = session.call("start_sql_query", {{"request", {{"planId", prepared["ok"]["planId"]},
                                                                 {"approved", false}}},
                                                    {"channel", channel}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    if (!started.contains("ok")) return {};
    std::string kind;
    EXPECT_TRUE(session.wait_until(
        [&] {
          for (const Json& message : session.channel(channel)) {
            const std::string event = message.value("event", "");
            if (event == "complete" || event == "failed" || event == "cancelled") {
              kind = event;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(20)));
    return kind;
  }

  static std::vector<Json> events_since(const DriveSession& session, std::size_t from, const std::string& name) {
    std::vector<Json> found;
    const auto lines = session.lines();
    for (std::size_t index = from; index < lines.size(); ++index)
      if (lines[index].contains("event") && lines[index]["event"] == name) found.push_back(lines[index]["payload"]);
    return found;
  }
};

TEST_F(EditorTransactionDrive, an_open_manual_transaction_refuses_close_until_rolled_back) {
  const auto server = orvane::testing::postgres_server();
  ORVANE_REQUIRE_POSTGRES(server);
  // The first run creates the store.
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const std::string profile_id = save_postgres_profile(*server);
  ASSERT_FALSE(profile_id.empty());

  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  EXPECT_EQ(connected["ok"]["state"], "connected");

  // Reading the state without a generation opens the editor's session.
  Json read = session.call("get_editor_transaction",
                           {{"request", {{"profileId", profile_id}, {"editorId", "editor-1"}}}});
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(read["ok"]["status"], "idle");
  EXPECT_EQ(read["ok"]["revision"], 0);
  const std::string generation = read["ok"]["identity"]["generation"];
  const Json identity = {{"editorId", "editor-1"}, {"profileId", profile_id}, {"generation", generation}};

  Json begun = session.call("control_editor_transaction",
                            {{"request", {{"identity", identity}, {"action", "begin"}, {"expectedRevision", 0}}}});
  ASSERT_TRUE(begun.contains("ok")) << begun.dump();
  EXPECT_EQ(begun["ok"]["status"], "inTransaction");
  EXPECT_EQ(begun["ok"]["revision"], 1);
  EXPECT_EQ(begun["ok"]["resolution"], "confirmed");
  EXPECT_TRUE(begun["ok"]["message"].is_null());

  Json peeked = session.call("peek_editor_transaction",
                             {{"request", {{"profileId", profile_id}, {"editorId", "editor-1"}}}});
  ASSERT_TRUE(peeked.contains("ok")) << peeked.dump();
  EXPECT_EQ(peeked["ok"]["status"], "inTransaction");

  Json refused = session.call("close_application", Json::object());
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["code"], "sql_transaction_invalid_state");
  EXPECT_EQ(refused["err"]["message"], kTransactionOpen);

  Json stale = session.call("control_editor_transaction",
                            {{"request", {{"identity", identity}, {"action", "rollback"}, {"expectedRevision", 0}}}});
  ASSERT_TRUE(stale.contains("err")) << stale.dump();
  EXPECT_EQ(stale["err"]["message"], "That transaction control is not valid for the current transaction state.");

  Json rolled_back = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "rollback"}, {"expectedRevision", 1}}}});
  ASSERT_TRUE(rolled_back.contains("ok")) << rolled_back.dump();
  EXPECT_EQ(rolled_back["ok"]["status"], "idle");
  EXPECT_EQ(rolled_back["ok"]["revision"], 2);

  Json disconnected = session.call("disconnect_saved_profile", {{"profileId", profile_id}});
  ASSERT_TRUE(disconnected.contains("ok")) << disconnected.dump();
  EXPECT_EQ(disconnected["ok"], Json({{"profileId", profile_id}, {"state", "offline"}, {"message", "Disconnected"}}));

  Json closed = session.call("close_application", Json::object());
  EXPECT_TRUE(closed.contains("ok")) << closed.dump();
}

TEST_F(EditorTransactionDrive, a_manual_round_through_the_bookkeeping_and_the_server) {
  const auto server = orvane::testing::postgres_server();
  ORVANE_REQUIRE_POSTGRES(server);
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const std::string profile_id = save_postgres_profile(*server);
  ASSERT_FALSE(profile_id.empty());

  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  Json read = session.call("get_editor_transaction",
                           {{"request", {{"profileId", profile_id}, {"editorId", "editor-2"}}}});
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  const Json identity = identity_of(profile_id, "editor-2", read["ok"]["identity"]["generation"]);
  const Json by_identity = {{"request", {{"identity", identity}}}};

  // The bookkeeping: manual mode, and the first statement announces a begin.
  Json opened = session.call("open_sql_transaction", {{"request", {{"identity", identity}, {"mode", "manual"}}}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  EXPECT_EQ(opened["ok"]["revision"], 1);
  Json prepared = session.call("prepare_sql_transaction_statement", by_identity);
  ASSERT_TRUE(prepared.contains("ok")) << prepared.dump();
  EXPECT_EQ(prepared["ok"]["pendingAction"], "begin");
  EXPECT_EQ(prepared["ok"]["revision"], 2);

  // The server: BEGIN made against the revision the peek reported.
  Json peeked = session.call("peek_editor_transaction",
                             {{"request", {{"profileId", profile_id}, {"editorId", "editor-2"}}}});
  ASSERT_TRUE(peeked.contains("ok")) << peeked.dump();
  Json begun = session.call("control_editor_transaction",
                            {{"request", {{"identity", identity},
                                          {"action", "begin"},
                                          {"expectedRevision", peeked["ok"]["revision"]}}}});
  ASSERT_TRUE(begun.contains("ok")) << begun.dump();
  EXPECT_EQ(begun["ok"]["resolution"], "confirmed");
  EXPECT_EQ(begun["ok"]["status"], "inTransaction");
  Json resolved = session.call("resolve_sql_transaction",
                               {{"request", {{"identity", identity}, {"action", "begin"},
                                             {"resolution", begun["ok"]["resolution"]}}}});
  ASSERT_TRUE(resolved.contains("ok")) << resolved.dump();
  EXPECT_EQ(resolved["ok"]["status"], "inTransaction");
  EXPECT_TRUE(resolved["ok"]["pendingAction"].is_null());

  // A statement that works leaves an "open" history row; one that fails
  // fails the transaction.
  EXPECT_EQ(run_sql(session, profile_id, "editor-2", "SELECT 1", 61), "complete");
  EXPECT_EQ(run_sql(session, profile_id, "editor-2", "SELECT 1/0", 62), "failed");
  Json failed = session.call("report_sql_transaction_statement_failure", by_identity);
  ASSERT_TRUE(failed.contains("ok")) << failed.dump();
  EXPECT_EQ(failed["ok"]["status"], "failedTransaction");

  // Commit is refused by the bookkeeping and by the server alike.
  const Json invalid = {{"code", "sql_transaction_invalid_state"},
                        {"message", "That transaction control is not valid for the current transaction state."}};
  Json commit = session.call("commit_sql_transaction", by_identity);
  ASSERT_TRUE(commit.contains("err")) << commit.dump();
  EXPECT_EQ(commit["err"], invalid);
  Json server_state = session.call("peek_editor_transaction",
                                   {{"request", {{"profileId", profile_id}, {"editorId", "editor-2"}}}});
  ASSERT_TRUE(server_state.contains("ok")) << server_state.dump();
  EXPECT_EQ(server_state["ok"]["status"], "failedTransaction");
  const Json revision = server_state["ok"]["revision"];
  Json server_commit = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "commit"}, {"expectedRevision", revision}}}});
  ASSERT_TRUE(server_commit.contains("err")) << server_commit.dump();
  EXPECT_EQ(server_commit["err"], invalid);

  // Rollback: announced, performed, resolved; the history hears of it.
  Json rolling = session.call("rollback_sql_transaction", by_identity);
  ASSERT_TRUE(rolling.contains("ok")) << rolling.dump();
  EXPECT_EQ(rolling["ok"]["pendingAction"], "rollback");
  const std::size_t before_rollback = session.lines().size();
  Json rolled_back = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "rollback"}, {"expectedRevision", revision}}}});
  ASSERT_TRUE(rolled_back.contains("ok")) << rolled_back.dump();
  EXPECT_EQ(rolled_back["ok"]["resolution"], "confirmed");
  EXPECT_EQ(rolled_back["ok"]["status"], "idle");
  EXPECT_EQ(events_since(session, before_rollback, "sql-history-changed"),
            std::vector<Json>{Json({{"profileId", profile_id}, {"saved", true}})});
  Json settled = session.call("resolve_sql_transaction",
                              {{"request", {{"identity", identity}, {"action", "rollback"},
                                            {"resolution", "confirmed"}}}});
  ASSERT_TRUE(settled.contains("ok")) << settled.dump();
  EXPECT_EQ(settled["ok"]["status"], "idle");
  EXPECT_EQ(settled["ok"]["lastAction"], "rollback");

  // A second rollback finds no open row: no event.
  const std::size_t before_begin = session.lines().size();
  Json begun_again = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "begin"}, {"expectedRevision", rolled_back["ok"]["revision"]}}}});
  ASSERT_TRUE(begun_again.contains("ok")) << begun_again.dump();
  Json rolled_again = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "rollback"}, {"expectedRevision", begun_again["ok"]["revision"]}}}});
  ASSERT_TRUE(rolled_again.contains("ok")) << rolled_again.dump();
  EXPECT_TRUE(events_since(session, before_begin, "sql-history-changed").empty());

  // Released editors are refused from then on.
  Json released = session.call("release_sqlite_editors", {{"editorIds", {"editor-2"}}});
  ASSERT_TRUE(released.contains("ok")) << released.dump();
  EXPECT_TRUE(released["ok"].is_null());
  Json after = session.call("peek_editor_transaction",
                            {{"request", {{"profileId", profile_id}, {"editorId", "editor-2"}}}});
  ASSERT_TRUE(after.contains("err")) << after.dump();
  EXPECT_EQ(after["err"]["code"], "sql_transaction_disconnected");
}

TEST_F(EditorTransactionDrive, connecting_a_profile_that_is_not_stored_is_refused) {
  DriveSession session(env());
  for (const char* command : {"connect_saved_profile", "disconnect_saved_profile"}) {
    Json reply = session.call(command, {{"profileId", "no-such-profile"}});
    ASSERT_TRUE(reply.contains("err")) << command << ": " << reply.dump();
    EXPECT_EQ(reply["err"]["code"], "profile_not_found") << command;
    EXPECT_EQ(reply["err"]["message"], "This saved connection is no longer available.") << command;
  }
}

}  // namespace
