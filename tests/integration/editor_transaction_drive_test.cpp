// A manual editor transaction on the test PostgreSQL server through the
// headless driver: the editor's session is opened by a state read, BEGIN
// made against revision 0 reads back as "inTransaction" with revision 1,
// closing the application is then refused with the open-transaction
// sentence, and after ROLLBACK the close goes through.
#include "drive_session.hpp"
#include "drive_support.hpp"

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

constexpr const char* kTransactionOpen =
    "A SQL editor has an open or unconfirmed transaction. Commit or roll back in that editor before closing it or "
    "changing the connection.";

class EditorTransactionDrive : public DriveTest {
 protected:
  // Saves a profile of the test server into the store the driver created.
  std::string save_postgres_profile(const std::string& host, const std::string& port, const std::string& user) {
    orvane::profiles::FileBootstrapKeyStore keys;
    auto key = keys.read(data_dir() / orvane::profiles::kBootstrapKeyFileName);
    EXPECT_TRUE(key.ok() && key->has_value());
    if (!key.ok() || !key->has_value()) return {};
    auto store = orvane::profiles::ProfileStore::open_verified(data_dir() / orvane::profiles::kStoreFileName, **key,
                                                               true);
    EXPECT_TRUE(store.ok());
    if (!store.ok()) return {};
    const Json save = {
        {"workspace", {{"newName", "Tests"}, {"color", "violet"}}},
        {"environment", {{"newName", "Local"}}},
        {"customName", "Test server"},
        // New profiles are locked (read-only SQL) unless saved otherwise.
        {"locked", false},
        {"connection",
         {{"host", host},
          {"port", std::stoi(port)},
          {"database", "postgres"},
          {"username", user},
          {"sslMode", "prefer"},
          {"connectTimeoutSeconds", 10}}},
    };
    auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(save.dump());
    EXPECT_TRUE(request.ok()) << request.error();
    if (!request.ok()) return {};
    const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0007";
    auto saved = (*store)->save_profile(*request, profile_id, "postgresql");
    EXPECT_TRUE(saved.ok()) << saved.error().message();
    return profile_id;
  }
};

TEST_F(EditorTransactionDrive, an_open_manual_transaction_refuses_close_until_rolled_back) {
  const auto host = environment_value("ORVANE_TEST_PG_HOST");
  const auto port = environment_value("ORVANE_TEST_PG_PORT");
  const auto user = environment_value("ORVANE_TEST_PG_USER");
  if (!host || !port || !user) {
    if (environment_value("ORVANE_REQUIRE_SERVERS") == "1") FAIL() << "ORVANE_TEST_PG_* are not set";
    GTEST_SKIP() << "no PostgreSQL test server (ORVANE_TEST_PG_* unset)";
  }
  // The first run creates the store.
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const std::string profile_id = save_postgres_profile(*host, *port, *user);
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
