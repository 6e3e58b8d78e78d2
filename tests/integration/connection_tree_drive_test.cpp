// Saved PostgreSQL profiles on the test server through the headless driver:
// the start-up auto-connect run (its events and the statuses the window
// collects, a failing profile in its place), the tree's live states, a
// session ended on the server by pg_terminate_backend reported as lost in
// exactly one tree reply, disconnect, the connection lock closing the
// session, and deleting a workspace with a connected profile. Each test
// makes a database of its own, so terminating its sessions touches no other
// test's.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <tuple>

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;

constexpr const char* kLost = "Connection lost. Reconnect to continue.";

class ConnectionTreeDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
    if (!server_) return;
    std::random_device seed;
    database_ = "tree_" + std::to_string(::getpid()) + "_" + std::to_string(seed() % 1000000);
    ASSERT_TRUE(psql("CREATE DATABASE " + database_)) << "cannot create " << database_;
  }

  void TearDown() override {
    if (!database_.empty()) (void)psql("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    DriveTest::TearDown();
  }

  bool have_server() const { return server_.has_value(); }

  // Runs one statement as the server's superuser; its output, or none.
  std::optional<std::string> psql(const std::string& sql) const {
    const std::string command = "PGCONNECT_TIMEOUT=10 psql -X -w -h '" + server_->host + "' -p '" + server_->port +
                                "' -U '" + server_->user + "' -d postgres -Atc \"" + sql + "\" </dev/null 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[512];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  // How many sessions the server has on the test's database.
  std::string sessions() const {
    return psql("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '" + database_ + "'").value_or("?");
  }

  // Saves profiles into the store the driver created, with the key start-up
  // wrote: the test server's, and one on a port nobody listens on.
  void save_profiles() {
    auto store = orvane::testing::open_profile_store(data_dir());
    ASSERT_TRUE(store);
    std::optional<std::string> workspace_id;
    std::optional<std::string> environment_id;
    for (const auto& [id, name, port] : {std::tuple{&good_id_, "Server", std::stoi(server_->port)},
                                         std::tuple{&broken_id_, "Nobody listens", 1}}) {
      Json workspace = workspace_id ? Json{{"id", *workspace_id}, {"color", "violet"}}
                                    : Json{{"newName", " Team "}, {"color", "violet"}};
      Json environment = environment_id ? Json{{"id", *environment_id}} : Json{{"newName", "Dev"}};
      const Json save = {
          {"workspace", workspace},
          {"environment", environment},
          {"customName", name},
          {"locked", false},
          {"connection",
           {{"host", server_->host},
            {"port", port},
            {"database", database_},
            {"username", server_->user},
            {"sslMode", "disable"},
            {"connectTimeoutSeconds", 5}}},
      };
      *id = name == std::string("Server") ? "7e5e0000-0000-4000-8000-000000000001" : "7e5e0000-0000-4000-8000-000000000002";
      auto saved = orvane::testing::store_postgres_profile(*store, save, *id);
      ASSERT_TRUE(saved);
      workspace_id = saved->workspace_id;
      environment_id = saved->environment_id;
    }
    workspace_id_ = *workspace_id;
  }

  // "state|statusMessage" of a profile in a tree reply.
  static std::string state_of(const Json& tree, const std::string& profile_id) {
    for (const Json& workspace : tree["workspaces"])
      for (const Json& environment : workspace["environments"])
        for (const Json& profile : environment["connections"])
          if (profile["id"] == profile_id)
            return profile["state"].get<std::string>() + "|" +
                   (profile["statusMessage"].is_null() ? "null" : profile["statusMessage"].get<std::string>());
    return "absent";
  }

  std::optional<orvane::testing::PostgresServer> server_;
  std::string database_;
  std::string good_id_, broken_id_, workspace_id_;
};

TEST_F(ConnectionTreeDrive, auto_connect_lost_session_disconnect_and_lock) {
  ORVANE_REQUIRE_POSTGRES(have_server());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  save_profiles();

  // The start-up run (the setting is on by default) connects both marked
  // profiles; the window collects its statuses.
  DriveSession session(env());
  Json collected = session.call("auto_connect_saved_profiles", Json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(collected.contains("ok")) << collected.dump();
  const Json& statuses = collected["ok"];
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], Json({{"profileId", good_id_}, {"state", "connected"}, {"message", nullptr}}));
  EXPECT_EQ(statuses[1]["profileId"], broken_id_);
  EXPECT_EQ(statuses[1]["state"], "offline");
  ASSERT_TRUE(statuses[1]["message"].is_string());
  EXPECT_FALSE(statuses[1]["message"].get<std::string>().empty());
  std::vector<Json> events;
  for (const Json& line : session.lines())
    if (line.contains("event") && line["event"] == "profile-auto-connect-status") events.push_back(line["payload"]);
  ASSERT_EQ(events.size(), 2u);
  for (const Json& event : events) EXPECT_NE(std::find(statuses.begin(), statuses.end(), event), statuses.end());
  EXPECT_EQ(sessions(), "1");

  // A later call runs again and reuses the session.
  Json again = session.call("auto_connect_saved_profiles", Json::object(), std::chrono::seconds(60));
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"][0], statuses[0]);
  EXPECT_EQ(sessions(), "1");

  Json listed = session.call("list_connection_tree", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(state_of(listed["ok"], good_id_), "connected|null");
  EXPECT_EQ(state_of(listed["ok"], broken_id_), "offline|null");

  // The server ends the session: the next tree says so once.
  ASSERT_EQ(psql("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + database_ + "'"),
            "1");
  std::string lost = "connected|null";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lost == "connected|null" && std::chrono::steady_clock::now() < deadline) {
    Json tree = session.call("list_connection_tree", Json::object());
    ASSERT_TRUE(tree.contains("ok")) << tree.dump();
    lost = state_of(tree["ok"], good_id_);
    if (lost == "connected|null") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(lost, std::string("offline|") + kLost);
  Json after = session.call("list_connection_tree", Json::object());
  EXPECT_EQ(state_of(after["ok"], good_id_), "offline|null");

  // Connect, disconnect.
  Json connected = session.call("connect_saved_profile", {{"profileId", good_id_}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  EXPECT_EQ(connected["ok"]["state"], "connected");
  Json disconnected = session.call("disconnect_saved_profile", {{"profileId", good_id_}});
  ASSERT_TRUE(disconnected.contains("ok")) << disconnected.dump();
  EXPECT_EQ(disconnected["ok"], Json({{"profileId", good_id_}, {"state", "offline"}, {"message", "Disconnected"}}));
  Json twice = session.call("disconnect_saved_profile", {{"profileId", good_id_}});
  EXPECT_EQ(twice["ok"], disconnected["ok"]);

  // Locking a connected profile closes its session on the server too.
  ASSERT_TRUE(session.call("connect_saved_profile", {{"profileId", good_id_}}).contains("ok"));
  Json locked = session.call("set_connection_lock", {{"profileId", good_id_}, {"locked", true}});
  ASSERT_TRUE(locked.contains("ok")) << locked.dump();
  EXPECT_EQ(state_of(locked["ok"], good_id_), "offline|null");
  std::string count = sessions();
  for (int attempt = 0; attempt < 100 && count != "0"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count = sessions();
  }
  EXPECT_EQ(count, "0");

  // Deleting the workspace of a connected profile.
  ASSERT_TRUE(session.call("connect_saved_profile", {{"profileId", good_id_}}).contains("ok"));
  Json deleted = session.call("delete_workspace", {{"workspaceId", workspace_id_}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
  EXPECT_EQ(state_of(deleted["ok"], good_id_), "absent");
  for (const Json& workspace : deleted["ok"]["workspaces"]) EXPECT_NE(workspace["id"], workspace_id_);
  count = sessions();
  for (int attempt = 0; attempt < 100 && count != "0"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count = sessions();
  }
  EXPECT_EQ(count, "0");
  Json gone = session.call("connect_saved_profile", {{"profileId", good_id_}});
  ASSERT_TRUE(gone.contains("err"));
  EXPECT_EQ(gone["err"]["code"], "profile_not_found");
}

}  // namespace
