// Saving connection profiles through the headless driver, with a private
// test keyring so that secure storage can be activated: a save is refused
// until then and stores nothing; a PostgreSQL save against the test server
// connects, lists its password only as a flag and leaves exactly one
// session named "Orvane" on the server; re-saving with the password left
// blank reuses the stored one only for the same server; SQL Server (its
// driver is not built) answers its own connection error, MySQL and MariaDB
// saves aimed at the PostgreSQL server fail in their own words; a SQLite save
// stores the file's canonical path, and files that are not databases are
// refused without storing anything.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "drive_session.hpp"
#include "drive_support.hpp"
#include "test_keyring.hpp"

#include "core/sqlite/connection.hpp"

#include <sqlite3.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using orvane::testing::environment_value;
using orvane::testing::output_of;
using orvane::testing::TestKeyring;

constexpr const char* kSecureStorageRequired =
    R"({"code":"secure_storage_required","message":"Secure storage must be activated before saving a connection."})";
constexpr const char* kDuplicateName =
    R"({"code":"duplicate_profile_name","message":"A connection with this name already exists in the environment."})";

class ProfileSavesDrive : public DriveTest {
 protected:
  // A driver on a keyring of this test's own, with secure storage activated.
  std::unique_ptr<DriveSession> secured_session() {
    keyring_ = std::make_unique<TestKeyring>(home_ / "keyring-home");
    if (keyring_->address().empty()) {
      ADD_FAILURE() << "the test keyring did not start";
      return nullptr;
    }
    auto values = env();
    values["DBUS_SESSION_BUS_ADDRESS"] = keyring_->address();
    auto session = std::make_unique<DriveSession>(values);
    Json activated = session->call("activate_secure_storage", Json::object(), std::chrono::seconds(90));
    EXPECT_EQ(activated.dump(), R"({"id":1,"ok":"secured"})");
    return session;
  }

  // Placement in a new workspace and environment, or in given ones.
  static Json new_place(Json save) {
    save["workspace"] = {{"newName", " Team "}, {"color", "violet"}};
    save["environment"] = {{"newName", "Dev"}};
    return save;
  }
  static Json place_in(Json save, const Json& saved) {
    save["workspace"] = {{"id", saved["workspaceId"]}, {"color", "violet"}};
    save["environment"] = {{"id", saved["environmentId"]}};
    return save;
  }

  // The profile summaries of the tree in order, and the whole reply's text.
  static std::vector<Json> profiles_of(const Json& tree) {
    std::vector<Json> found;
    for (const Json& workspace : tree["workspaces"])
      for (const Json& environment : workspace["environments"])
        for (const Json& connection : environment["connections"]) found.push_back(connection);
    return found;
  }

  std::unique_ptr<TestKeyring> keyring_;
};

TEST_F(ProfileSavesDrive, saves_are_refused_until_secure_storage_is_activated_and_store_nothing) {
  const Json postgres = {{"request",
                          new_place({{"customName", "Orders"},
                                     {"connection",
                                      {{"host", "127.0.0.1"},
                                       {"port", 1},
                                       {"database", "app"},
                                       {"username", "app"},
                                       {"password", "never-stored-1"},
                                       {"sslMode", "disable"},
                                       {"connectTimeoutSeconds", 5}}}})}};
  const Json sqlite = {{"request", new_place({{"customName", "Notes"}, {"connection", {{"path", "/nonexistent"}}}})}};
  auto run = drive({R"({"id":1,"cmd":"save_postgres_profile","args":)" + postgres.dump() + "}",
                    R"({"id":2,"cmd":"save_sqlite_profile","args":)" + sqlite.dump() + "}",
                    R"({"id":3,"cmd":"save_mysql_profile","args":)" + postgres.dump() + "}"},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 2, 3}) EXPECT_EQ(run.by_id[id]["err"].dump(), kSecureStorageRequired) << id;

  auto later = drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env());
  const Json& tree = later.by_id[1]["ok"];
  ASSERT_EQ(tree["workspaces"].size(), 1u) << tree.dump();
  ASSERT_EQ(profiles_of(tree).size(), 1u);
  EXPECT_EQ(profiles_of(tree)[0]["isSample"], true);
  EXPECT_EQ(later.by_id[1].dump().find("never-stored-1"), std::string::npos);
}

TEST_F(ProfileSavesDrive, a_postgres_save_connects_once_and_keeps_its_password_for_that_server_only) {
  const auto host = environment_value("ORVANE_TEST_PG_HOST");
  const auto port = environment_value("ORVANE_TEST_PG_PORT");
  const auto admin = environment_value("ORVANE_TEST_PG_USER");
  const auto password = environment_value("ORVANE_TEST_PG_PASSWORD");
  ORVANE_REQUIRE_POSTGRES(host && port && admin && password);
  // A database of this test's own, so the server's session count is ours.
  const std::string database = "orvane_saves_" + std::to_string(::getpid());
  const std::string psql = "psql -X -q -At -h " + *host + " -p " + *port + " -U " + *admin + " -d postgres -c ";
  ASSERT_TRUE(output_of(psql + "'CREATE DATABASE " + database + "'")) << "could not create " << database;
  struct DropDatabase {
    std::string command;
    ~DropDatabase() { (void)output_of(command); }
  } drop{psql + "'DROP DATABASE IF EXISTS " + database + " WITH (FORCE)'"};
  // Sessions named "Orvane" in the test's database, once the count has
  // settled at `expected` (a reset session ends shortly after the reply).
  auto orvane_sessions = [&](int expected) {
    std::string count;
    for (int attempt = 0; attempt < 50; ++attempt) {
      count = output_of(psql + "\"SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database +
                        "' AND application_name = 'Orvane'\"")
                  .value_or("?");
      if (count == std::to_string(expected)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return count;
  };

  auto session = secured_session();
  ASSERT_TRUE(session);
  const Json connection = {{"host", *host},     {"port", std::stoi(*port)}, {"database", database},
                           {"username", "orvane_scram"}, {"password", *password},    {"sslMode", "prefer"},
                           {"connectTimeoutSeconds", 10}};
  Json saved = session->call("save_postgres_profile",
                             {{"request", new_place({{"customName", "Orders"}, {"connection", connection}})}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const Json& result = saved["ok"];
  const std::string profile_id = result["profileId"];
  EXPECT_EQ(profile_id.size(), 36u);
  EXPECT_EQ(result.dump(), Json({{"profileId", profile_id},
                                 {"workspaceId", result["workspaceId"]},
                                 {"environmentId", result["environmentId"]},
                                 {"status", {{"profileId", profile_id}, {"state", "connected"}, {"message", nullptr}}}})
                               .dump());
  EXPECT_EQ(orvane_sessions(1), "1");

  // The same name again in that environment, in other letter case: refused
  // after its own connection test; the first profile keeps its session.
  Json again = session->call("save_postgres_profile",
                             {{"request", place_in({{"customName", " orders "}, {"connection", connection}}, result)}});
  EXPECT_EQ(again["err"].dump(), kDuplicateName);
  EXPECT_EQ(orvane_sessions(1), "1");

  Json tree = session->call("list_connection_tree", Json::object());
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  EXPECT_EQ(tree.dump().find(*password), std::string::npos);
  const Json& team = tree["ok"]["workspaces"][1];
  EXPECT_EQ(team["name"], "Team");
  EXPECT_EQ(team["id"], result["workspaceId"]);
  ASSERT_EQ(team["environments"].size(), 1u);
  EXPECT_EQ(team["environments"][0]["name"], "Dev");
  ASSERT_EQ(team["environments"][0]["connections"].size(), 1u);
  const Json& listed = team["environments"][0]["connections"][0];
  EXPECT_EQ(listed["id"], profile_id);
  EXPECT_EQ(listed["passwordStored"], true);
  EXPECT_EQ(listed["state"], "connected");
  // Saved without "locked": a new profile is locked.
  EXPECT_EQ(listed["locked"], true);

  // The window edits the profile without knowing its password: the stored
  // one is used for the same server, and the old session is replaced.
  Json blank = connection;
  blank.erase("password");
  Json edited = place_in({{"profileId", profile_id}, {"customName", "Orders"}, {"connection", blank}}, result);
  Json resaved = session->call("save_postgres_profile", {{"request", edited}});
  ASSERT_TRUE(resaved.contains("ok")) << resaved.dump();
  EXPECT_EQ(resaved["ok"]["status"]["state"], "connected");
  EXPECT_EQ(orvane_sessions(1), "1");

  // Another server name (the same server, but another endpoint as far as
  // the profile knows): the stored password is not sent there, the login
  // fails, and the stored profile and its session stay as they were.
  edited["connection"]["host"] = *host == "localhost" ? "127.0.0.1" : "localhost";
  Json elsewhere = session->call("save_postgres_profile", {{"request", edited}});
  ASSERT_TRUE(elsewhere.contains("err")) << elsewhere.dump();
  EXPECT_EQ(elsewhere["err"]["code"], "connection_authentication_failed") << elsewhere.dump();
  Json unchanged = session->call("list_connection_tree", Json::object());
  const Json& kept = unchanged["ok"]["workspaces"][1]["environments"][0]["connections"][0];
  EXPECT_EQ(kept["host"], *host);
  EXPECT_EQ(kept["passwordStored"], true);
  EXPECT_EQ(kept["state"], "connected");
  EXPECT_EQ(orvane_sessions(1), "1");

  // The engine whose driver is not in this build answers its own error and
  // stores nothing.
  const std::vector<std::pair<std::string, std::string>> unbuilt = {
      {"save_sqlserver_profile", "Orvane could not connect to the SQL Server server."},
  };
  for (const auto& [command, message] : unbuilt) {
    Json refused = session->call(command, {{"request", place_in({{"customName", command}, {"connection", connection}},
                                                                result)}});
    EXPECT_EQ(refused["err"].dump(), Json({{"code", "connection_unavailable"}, {"message", message}}).dump());
  }
  // A MySQL or MariaDB save aimed at the PostgreSQL server fails (no MySQL
  // greeting comes) in its own engine's words and stores nothing.
  for (const auto& [command, label] : std::vector<std::pair<std::string, std::string>>{
           {"save_mysql_profile", "MySQL"}, {"save_mariadb_profile", "MariaDB"}}) {
    Json refused = session->call(command, {{"request", place_in({{"customName", command}, {"connection", connection}},
                                                                result)}});
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    const std::string message = refused["err"]["message"];
    EXPECT_NE(message.find(label), std::string::npos) << message;
  }
  Json after = session->call("list_connection_tree", Json::object());
  EXPECT_EQ(profiles_of(after["ok"]).size(), 2u);  // the sample and Orders

  Json disconnected = session->call("disconnect_saved_profile", {{"profileId", profile_id}});
  EXPECT_EQ(disconnected["ok"].dump(),
            Json({{"profileId", profile_id}, {"state", "offline"}, {"message", "Disconnected"}}).dump());
  EXPECT_EQ(orvane_sessions(0), "0");
  EXPECT_EQ(session->finish(), 0);
}

TEST_F(ProfileSavesDrive, a_sqlite_save_stores_the_files_canonical_path_and_refuses_what_is_no_database) {
  const fs::path folder = home_ / "files";
  fs::create_directories(folder / "sub");
  const fs::path database = folder / "notes.db";
  {
    auto made = orvane::sqlite::Connection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)").ok());
  }
  fs::create_symlink(database, folder / "link.db");
  std::ofstream(folder / "plain.txt") << "not a database, only text\n";

  auto session = secured_session();
  ASSERT_TRUE(session);
  const fs::path typed = folder / "sub" / ".." / "link.db";
  Json saved = session->call(
      "save_sqlite_profile",
      {{"request", new_place({{"customName", "Notes"}, {"connection", {{"path", " " + typed.string() + " "}}}})}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"]["status"]["state"], "connected");
  EXPECT_TRUE(saved["ok"]["status"]["message"].is_null());

  struct Refusal {
    std::string path;
    const char* error;
  };
  const std::vector<Refusal> refusals = {
      {"   ", R"({"code":"connection_invalid_input","message":"Choose a valid SQLite database file."})"},
      {(folder / "missing.db").string(),
       R"({"code":"connection_database_not_found","message":"The selected SQLite database file does not exist or )"
       R"(is not a file."})"},
      {folder.string(),
       R"({"code":"connection_database_not_found","message":"The selected SQLite database file does not exist or )"
       R"(is not a file."})"},
      {(folder / "plain.txt").string(),
       R"({"code":"connection_unavailable","message":"Orvane could not open the SQLite database file."})"},
  };
  for (const Refusal& refusal : refusals) {
    Json refused = session->call(
        "save_sqlite_profile",
        {{"request", place_in({{"customName", "Other " + refusal.path}, {"connection", {{"path", refusal.path}}}},
                              saved["ok"])}});
    EXPECT_EQ(refused["err"].dump(), refusal.error) << refusal.path;
  }
  // The same name in the same environment.
  Json duplicate = session->call(
      "save_sqlite_profile",
      {{"request", place_in({{"customName", "NOTES"}, {"connection", {{"path", database.string()}}}}, saved["ok"])}});
  EXPECT_EQ(duplicate["err"].dump(), kDuplicateName);

  Json tree = session->call("list_connection_tree", Json::object());
  auto listed = profiles_of(tree["ok"]);
  ASSERT_EQ(listed.size(), 2u) << tree.dump();
  const Json& notes = listed[1];
  EXPECT_EQ(notes["engine"], "sqlite");
  EXPECT_EQ(notes["database"], fs::canonical(database).string());
  EXPECT_EQ(notes["host"], "local");
  EXPECT_EQ(notes["locked"], true);
  EXPECT_EQ(notes["state"], "connected");

  // A later start connects the stored path again.
  EXPECT_EQ(session->finish(), 0);
  auto values = env();
  values["DBUS_SESSION_BUS_ADDRESS"] = keyring_->address();
  DriveSession later(values);
  Json connected = later.call("connect_saved_profile", {{"profileId", saved["ok"]["profileId"]}});
  EXPECT_EQ(connected["ok"]["state"], "connected") << connected.dump();
}

}  // namespace
