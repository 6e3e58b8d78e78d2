// prepare_sql end to end through the headless driver against the test
// PostgreSQL server, in a database of the test's own: the refusals with their
// exact codes and texts, the connection lock, parameters listed once per key
// with the server's types (none inside a manual transaction), confirmation
// of high-risk SQL, and a parameter type lookup that the server cannot
// answer (a table locked by another session) giving up in time and leaving
// the editor's connection free.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using orvane::testing::output_of;

constexpr const char* kScope = "Choose a complete SQL statement or script to run.";
constexpr const char* kCopy =
    "COPY \xE2\x80\xA6 FROM STDIN and COPY \xE2\x80\xA6 TO STDOUT stream rows through the client, which the editor "
    "does not do. Use Export to save results to a file, or Import to load one.";
constexpr const char* kLocked = "This connection is locked and only read-only SQL can run.";

class SqlPrepareDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
    ORVANE_REQUIRE_POSTGRES(server_);
    database_ = "orvane_prepare_" + std::to_string(::getpid());
    ASSERT_TRUE(psql("postgres", "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
    ASSERT_TRUE(psql("postgres", "CREATE DATABASE " + database_)) << "could not create " << database_;
    created_ = true;
    ASSERT_TRUE(psql(database_, "CREATE TABLE items (id integer, name text, price numeric)"));
    // The first run creates the store.
    ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  }

  void TearDown() override {
    if (created_) (void)psql("postgres", "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    DriveTest::TearDown();
  }

  std::string psql_command(const std::string& database) const {
    return "psql -X -q -At -h " + server_->host + " -p " + server_->port + " -U " + server_->user + " -d " + database +
           " -c ";
  }

  std::optional<std::string> psql(const std::string& database, const std::string& sql) const {
    return output_of(psql_command(database) + "\"" + sql + "\"");
  }

  // Saves a profile of the test database into the driver's store.
  std::string save_profile(const std::string& profile_id, const std::string& name, bool locked) {
    if (!orvane::testing::save_postgres_profile(
            data_dir(), *server_,
            {.workspace = "Tests " + name, .custom_name = name, .database = database_, .locked = locked}, profile_id))
      return {};
    return profile_id;
  }

  static Json request(const std::string& profile_id, const std::string& sql, const std::string& editor = "editor-1") {
    return {{"request", {{"editorId", editor}, {"profileId", profile_id}, {"sql", sql}, {"scope", "script"}}}};
  }

  std::optional<orvane::testing::PostgresServer> server_;
  std::string database_;
  bool created_ = false;
};

bool is_uuid_v4(const std::string& text) {
  static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, pattern);
}

TEST_F(SqlPrepareDrive, refusals_plans_parameters_and_confirmation) {
  const std::string open = save_profile("5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0101", "Open", false);
  const std::string locked = save_profile("5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0102", "Locked", true);
  ASSERT_FALSE(open.empty());
  ASSERT_FALSE(locked.empty());

  DriveSession session(env());
  for (const std::string& profile : {open, locked}) {
    Json connected = session.call("connect_saved_profile", {{"profileId", profile}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  }

  struct Refusal {
    std::string profile;
    std::string sql;
    std::string code;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {open, "   ", "sql_invalid_scope", kScope},
      {open, " -- only a comment\n ; ", "sql_invalid_scope", kScope},
      {open, "COPY items FROM STDIN", "sql_invalid_scope", kCopy},
      {open, "SELECT 1;\ncopy (SELECT * FROM items) to stdout with (format csv)", "sql_invalid_scope", kCopy},
      {locked, "UPDATE items SET id = 1", "connection_locked", kLocked},
      {locked, "SELECT 1; DELETE FROM items WHERE id = 2; SELECT 2", "connection_locked", kLocked},
  };
  for (const auto& refusal : refusals) {
    Json answer = session.call("prepare_sql", request(refusal.profile, refusal.sql));
    ASSERT_TRUE(answer.contains("err")) << refusal.sql << " -> " << answer.dump();
    // The rejection is exactly the two keys, code first.
    EXPECT_EQ(answer["err"].dump(), Json({{"code", refusal.code}, {"message", refusal.message}}).dump())
        << refusal.sql;
  }

  // An editor id of white space is refused with the same words.
  Json blank_editor = session.call("prepare_sql", request(open, "SELECT 1", " \t"));
  ASSERT_TRUE(blank_editor.contains("err")) << blank_editor.dump();
  EXPECT_EQ(blank_editor["err"]["message"], kScope);

  // COPY from or to a server file, or a program, is not refused here.
  Json server_copy = session.call("prepare_sql", request(open, "COPY items FROM '/tmp/items.csv'"));
  ASSERT_TRUE(server_copy.contains("ok")) << server_copy.dump();

  // Read-only SQL is prepared on a locked profile.
  Json readable = session.call("prepare_sql", request(locked, "SELECT 1;\nSELECT name FROM items"));
  ASSERT_TRUE(readable.contains("ok")) << readable.dump();
  const Json& read_plan = readable["ok"];
  ASSERT_EQ(read_plan["statements"].size(), 2u) << read_plan.dump();
  EXPECT_EQ(read_plan["statements"][0]["safety"], "readOnly");
  EXPECT_EQ(read_plan["statements"][0]["startOffset"], 0);
  EXPECT_EQ(read_plan["statements"][0]["endOffset"], 8);
  EXPECT_EQ(read_plan["statements"][1]["startOffset"], 10);
  EXPECT_EQ(read_plan["requiresConfirmation"], false);
  EXPECT_FALSE(read_plan.contains("parameters")) << read_plan.dump();
  EXPECT_FALSE(read_plan["statements"][0].contains("forecast"));

  // Parameters: one entry per key, in order of first appearance, typed by
  // the first statement that uses the key.
  Json with_parameters = session.call(
      "prepare_sql",
      request(open, "SELECT * FROM items WHERE id = :id AND name = :name;\n"
                    "UPDATE items SET price = :price, name = 'x' WHERE id = :id"));
  ASSERT_TRUE(with_parameters.contains("ok")) << with_parameters.dump();
  const Json& plan = with_parameters["ok"];
  EXPECT_TRUE(is_uuid_v4(plan["planId"])) << plan["planId"];
  EXPECT_EQ(plan["editorId"], "editor-1");
  EXPECT_EQ(plan["profileId"], open);
  ASSERT_EQ(plan["statements"].size(), 2u);
  EXPECT_EQ(plan["statements"][0]["statementClass"], "other");
  EXPECT_EQ(plan["statements"][1]["statementClass"], "dml");
  EXPECT_EQ(plan["statements"][1]["safety"], "mutation");
  EXPECT_EQ(plan["requiresConfirmation"], false);
  const Json expected_parameters = Json::parse(
      R"([{"key":":id","label":":id","typeName":"integer","numeric":true},)"
      R"({"key":":name","label":":name","typeName":"text","numeric":false},)"
      R"({"key":":price","label":":price","typeName":"numeric","numeric":true}])");
  EXPECT_EQ(plan["parameters"], expected_parameters) << plan.dump();

  // High-risk SQL needs confirmation; nothing of it runs.
  Json risky = session.call("prepare_sql", request(open, "SELECT 1; DROP TABLE items"));
  ASSERT_TRUE(risky.contains("ok")) << risky.dump();
  EXPECT_EQ(risky["ok"]["requiresConfirmation"], true);
  EXPECT_EQ(risky["ok"]["statements"][1]["safety"], "highRisk");
  EXPECT_EQ(risky["ok"]["statements"][1]["statementClass"], "ddl");
  EXPECT_EQ(psql(database_, "SELECT count(*) FROM pg_tables WHERE tablename = 'items'"), "1");

  // Every plan has an id of its own; the array form of the request works too.
  Json again = session.call("prepare_sql", {{"request", Json::array({"editor-1", open, "SELECT 2", "script", nullptr,
                                                                     nullptr, nullptr, nullptr})}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  std::set<std::string> ids = {plan["planId"], risky["ok"]["planId"], again["ok"]["planId"],
                               readable["ok"]["planId"], server_copy["ok"]["planId"]};
  EXPECT_EQ(ids.size(), 5u);

  // The current statement at the cursor.
  Json current = session.call("prepare_sql", {{"request",
                                               {{"editorId", "editor-1"},
                                                {"profileId", open},
                                                {"sql", "SELECT 1;\nSELECT 22;\nSELECT 333"},
                                                {"scope", "currentStatement"},
                                                {"cursorOffset", 12}}}});
  ASSERT_TRUE(current.contains("ok")) << current.dump();
  ASSERT_EQ(current["ok"]["statements"].size(), 1u);
  EXPECT_EQ(current["ok"]["statements"][0]["startOffset"], 10);

  // Inside a manual transaction the parameters are listed without asking
  // the server for their types.
  Json state = session.call("get_editor_transaction",
                            {{"request", {{"profileId", open}, {"editorId", "editor-1"}}}});
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  const Json identity = {{"editorId", "editor-1"}, {"profileId", open},
                         {"generation", state["ok"]["identity"]["generation"]}};
  Json begun = session.call("control_editor_transaction",
                            {{"request", {{"identity", identity}, {"action", "begin"}, {"expectedRevision", 0}}}});
  ASSERT_TRUE(begun.contains("ok")) << begun.dump();
  ASSERT_EQ(begun["ok"]["status"], "inTransaction");
  Json in_transaction = session.call("prepare_sql", request(open, "SELECT * FROM items WHERE id = :id"));
  ASSERT_TRUE(in_transaction.contains("ok")) << in_transaction.dump();
  EXPECT_EQ(in_transaction["ok"]["parameters"], Json::parse(R"([{"key":":id","label":":id","numeric":false}])"));
  Json rolled_back = session.call(
      "control_editor_transaction",
      {{"request", {{"identity", identity}, {"action", "rollback"}, {"expectedRevision", begun["ok"]["revision"]}}}});
  ASSERT_TRUE(rolled_back.contains("ok")) << rolled_back.dump();

  // A request the reader refuses never reaches the command.
  Json no_scope = session.call("prepare_sql", {{"request", {{"editorId", "e"}, {"profileId", open}, {"sql", "x"}}}});
  ASSERT_TRUE(no_scope.contains("err")) << no_scope.dump();
  EXPECT_EQ(no_scope["err"], "invalid args `request` for command `prepare_sql`: missing field `scope`");
}

TEST_F(SqlPrepareDrive, a_parameter_type_lookup_the_server_cannot_answer_gives_up_and_frees_the_connection) {
  const std::string open = save_profile("5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0103", "Open", false);
  ASSERT_FALSE(open.empty());
  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", open}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  // Open the editor's session before the table is locked.
  Json warm = session.call("prepare_sql", request(open, "SELECT 1"));
  ASSERT_TRUE(warm.contains("ok")) << warm.dump();

  // Another session holds the table in ACCESS EXCLUSIVE mode, so preparing
  // a statement that reads it waits for the lock.
  const std::string holder_name = "orvane_prepare_lock_" + std::to_string(::getpid());
  const std::string holder = "PGAPPNAME=" + holder_name + " " + psql_command(database_) +
                             "\"BEGIN; LOCK TABLE items IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(120);\"" +
                             " >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(holder.c_str()), 0);
  struct EndHolder {
    std::string command;
    ~EndHolder() { (void)output_of(command); }
  } end_holder{psql_command("postgres") +
               "\"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + holder_name +
               "'\""};
  std::string granted;
  for (int attempt = 0; attempt < 100 && granted != "1"; ++attempt) {
    granted = psql(database_,
                   "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) WHERE a.application_name = '" +
                       holder_name + "' AND l.mode = 'AccessExclusiveLock' AND l.granted")
                  .value_or("");
    if (granted != "1") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(granted, "1") << "the lock holder did not start";

  const auto started = std::chrono::steady_clock::now();
  Json answer = session.call("prepare_sql", request(open, "SELECT * FROM items WHERE id = :id"),
                             std::chrono::seconds(60));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // The parameter is listed, without a type from the server.
  EXPECT_EQ(answer["ok"]["parameters"], Json::parse(R"([{"key":":id","label":":id","numeric":false}])"));
  EXPECT_GE(waited, std::chrono::seconds(14));
  EXPECT_LT(waited, std::chrono::seconds(40));

  // The editor's backend no longer waits for the lock: its prepare was
  // cancelled on the server.
  std::string waiting;
  for (int attempt = 0; attempt < 100; ++attempt) {
    waiting = psql(database_,
                   "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database_ +
                       "' AND wait_event_type = 'Lock' AND application_name <> '" + holder_name + "'")
                  .value_or("");
    if (waiting == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(waiting, "0");

  // And it answers the next prepare at once.
  Json next = session.call("prepare_sql", request(open, "SELECT 3"), std::chrono::seconds(10));
  ASSERT_TRUE(next.contains("ok")) << next.dump();
}

}  // namespace
