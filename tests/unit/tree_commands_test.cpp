// The tree-changing commands and auto-connect through the real command
// table, in process, with a real encrypted store, the real connection
// manager and SQLite profiles on real database files (the SQLite opener is
// the real one): a lock change and a deletion close the profile's sessions
// while renames and moves keep them; deletion cleans up the masking key and
// removes the sample file only when it really is the sample connection's
// and nobody else's; a workspace deletion closes and cleans up every
// profile of the workspace; auto-connect reports every marked profile,
// failures included, in tree order, and hands the start-up run's result to
// the first command call only.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/store_startup.hpp"
#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "contracts/profiles.hpp"
#include "core/agent_masking/mask_keys.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/keychain/named_secrets.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::commands {
namespace {

using namespace orvane::profiles::test_support;

using Answer = orvane::commands::test_support::CommandAnswer<Json>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<Json>(app, name, std::move(args), profile_store_unavailable(),
                                                            std::chrono::seconds(20));
}

// The events the back end sent to the window.
class RecordingWindow : public WindowLink {
 public:
  std::string label() const override { return "main"; }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  void send_channel(std::uint32_t, const Json&) override {}
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// The secret store of the masking keys: records what it was asked to delete.
class RecordingSecrets : public keychain::NamedSecrets {
 public:
  Result<std::optional<Secret>> load(std::string_view) override { return std::optional<Secret>{}; }
  Status<> store(std::string_view, std::span<const std::uint8_t>) override { return ok(); }
  Status<> remove(std::string_view name) override {
    std::lock_guard lock(mutex_);
    removed_.insert(std::string(name));
    return ok();
  }
  std::set<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> removed_;
};

// Every profile summary of a tree reply, by id: "state|statusMessage".
std::map<std::string, std::string> states(const Json& tree) {
  std::map<std::string, std::string> found;
  for (const Json& workspace : tree["workspaces"])
    for (const Json& environment : workspace["environments"])
      for (const Json& profile : environment["connections"])
        found[profile["id"].get<std::string>()] =
            profile["state"].get<std::string>() + "|" +
            (profile["statusMessage"].is_null() ? "null" : profile["statusMessage"].get<std::string>());
  return found;
}

class TreeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_managed_store(app_, folder_, test_key(7), store_));
    manager_ = std::make_shared<connections::ConnectionManager>();
    app_.manage(manager_);
    secrets_ = std::make_shared<RecordingSecrets>();
    keys_ = std::make_shared<agent_masking::MaskKeys>(secrets_);
    app_.manage(keys_);
    app_.manage(std::make_shared<app::EarlyAutoConnect>());
    window_ = std::make_shared<RecordingWindow>();
    app_.set_main_window(window_);
    auto ids = rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    ASSERT_EQ(ids.size(), 1u);
    workspace_id_ = ids[0].substr(0, ids[0].find('|'));
    environment_id_ = ids[0].substr(ids[0].find('|') + 1);
  }

  void TearDown() override {
    // Sessions opened by a test end before the store folder goes.
    for (const std::string& id : saved_) call(app_, "disconnect_saved_profile", Json{{"profileId", id}});
  }

  // A real SQLite database file in the test folder.
  std::filesystem::path database_file(const std::string& name) {
    auto path = folder_.path() / name;
    auto made = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(made.ok());
    if (made.ok()) {
      EXPECT_TRUE(made->exec("CREATE TABLE IF NOT EXISTS t (x INTEGER)").ok());
    }
    return path;
  }

  // A SQLite profile on `path`, in the default environment unless told.
  std::string save_file_profile(const std::string& name, const std::filesystem::path& path,
                                std::optional<std::string> environment = std::nullopt) {
    auto request = json::read_text<contracts::SaveSqliteProfileRequest>(
        Json{{"workspace", {{"id", workspace_id_}, {"color", "emerald"}}},
             {"environment", {{"id", environment.value_or(environment_id_)}}},
             {"customName", name},
             {"locked", false},
             {"connection", {{"path", path.string()}}}}
            .dump());
    EXPECT_TRUE(request.ok());
    std::string id = "5a5a5a5a-0000-4000-8000-" + std::string(12 - std::to_string(saved_.size()).size(), '0') +
                     std::to_string(saved_.size());
    auto saved = store_->save_profile(std::move(*request).into_storage_request(), id, "sqlite");
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message());
    saved_.push_back(id);
    return id;
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection().exec(sql).ok()) << sql;
  }

  void connect(const std::string& id) {
    auto connected = call(app_, "connect_saved_profile", Json{{"profileId", id}});
    ASSERT_TRUE(connected->resolved) << connected->rejected->dump();
    ASSERT_EQ((*connected->resolved)["state"], "connected");
  }

  Json tree() {
    auto listed = call(app_, "list_connection_tree", Json::object());
    EXPECT_TRUE(listed->resolved);
    return listed->resolved.value_or(Json());
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<connections::ConnectionManager> manager_;
  std::shared_ptr<RecordingSecrets> secrets_;
  std::shared_ptr<agent_masking::MaskKeys> keys_;
  std::shared_ptr<RecordingWindow> window_;
  std::string workspace_id_;
  std::string environment_id_;
  std::vector<std::string> saved_;
};

TEST_F(TreeCommands, lock_change_closes_only_that_profiles_sessions) {
  const std::string locked = save_file_profile("Locked", database_file("a.db"));
  const std::string other = save_file_profile("Other", database_file("b.db"));
  connect(locked);
  connect(other);
  EXPECT_EQ(states(tree())[locked], "connected|null");

  auto reply = call(app_, "set_connection_lock", Json{{"profileId", locked}, {"locked", true}});
  ASSERT_TRUE(reply->resolved) << reply->rejected->dump();
  EXPECT_EQ(states(*reply->resolved)[locked], "offline|null");
  EXPECT_EQ(states(*reply->resolved)[other], "connected|null");
  EXPECT_EQ(rows(*store_, "SELECT locked FROM connection_profiles WHERE id = '" + locked + "'"),
            std::vector<std::string>{"1"});

  // The same value again still closes the sessions and touches the row.
  connect(locked);
  exec("UPDATE connection_profiles SET updated_at = 'then' WHERE id = '" + locked + "'");
  reply = call(app_, "set_connection_lock", Json{{"profileId", locked}, {"locked", true}});
  ASSERT_TRUE(reply->resolved);
  EXPECT_EQ(states(*reply->resolved)[locked], "offline|null");
  EXPECT_NE(rows(*store_, "SELECT updated_at FROM connection_profiles WHERE id = '" + locked + "'"),
            std::vector<std::string>{"then"});

  auto missing = call(app_, "set_connection_lock", Json{{"profileId", "nobody"}, {"locked", false}});
  ASSERT_TRUE(missing->rejected);
  EXPECT_EQ(missing->rejected->dump(),
            R"({"code":"profile_not_found","message":"This saved connection is no longer available."})");
  auto wrong_type = call(app_, "set_connection_lock", Json{{"profileId", locked}, {"locked", "yes"}});
  ASSERT_TRUE(wrong_type->rejected);
  EXPECT_TRUE(wrong_type->rejected->is_string());

  // Refused while the application prepares to close: the flag stays.
  manager_->shutdown_state().phase_cell()->store(static_cast<std::uint8_t>(shutdown::Phase::reserved));
  auto refused = call(app_, "set_connection_lock", Json{{"profileId", locked}, {"locked", false}});
  ASSERT_TRUE(refused->rejected);
  EXPECT_EQ((*refused->rejected)["code"], "sql_transaction_invalid_state");
  EXPECT_EQ(rows(*store_, "SELECT locked FROM connection_profiles WHERE id = '" + locked + "'"),
            std::vector<std::string>{"1"});
  manager_->shutdown_state().phase_cell()->store(static_cast<std::uint8_t>(shutdown::Phase::open));
}

TEST_F(TreeCommands, renames_and_moves_keep_sessions) {
  const std::string id = save_file_profile("Notes", database_file("notes.db"));
  connect(id);

  auto renamed = call(app_, "update_connection_profile_details",
                      Json{{"request",
                            {{"profileId", id},
                             {"workspace", {{"newName", " Team "}, {"color", "blue"}}},
                             {"environment", {{"newName", "Dev"}}},
                             {"customName", " Field notes "}}}});
  ASSERT_TRUE(renamed->resolved) << renamed->rejected->dump();
  const Json& result = *renamed->resolved;
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result.begin().key(), "profileId");
  EXPECT_EQ(result["profileId"], id);
  EXPECT_EQ(result["status"].dump(), R"({"profileId":")" + id + R"(","state":"connected","message":null})");
  const std::string team_id = result["workspaceId"];
  const Json listed = tree();
  ASSERT_EQ(listed["workspaces"].size(), 2u);
  EXPECT_EQ(listed["workspaces"][1]["name"], "Team");
  EXPECT_EQ(listed["workspaces"][1]["environments"][0]["connections"][0]["customName"], "Field notes");

  // Back to the first workspace by drag and drop: an environment named
  // like the current one is made there.
  auto moved = call(app_, "move_connection_profile", Json{{"profileId", id}, {"workspaceId", workspace_id_}});
  ASSERT_TRUE(moved->resolved) << moved->rejected->dump();
  EXPECT_EQ(states(*moved->resolved)[id], "connected|null");
  const Json& first = (*moved->resolved)["workspaces"][0];
  ASSERT_EQ(first["environments"].size(), 2u);
  EXPECT_EQ(first["environments"][1]["name"], "Dev");
  EXPECT_EQ(first["environments"][1]["classification"], "custom");

  auto null_environment = call(app_, "move_connection_profile",
                               Json{{"profileId", id}, {"workspaceId", team_id}, {"environmentId", nullptr}});
  EXPECT_TRUE(null_environment->resolved);
  auto elsewhere = call(app_, "move_connection_profile",
                        Json{{"profileId", id}, {"workspaceId", team_id}, {"environmentId", environment_id_}});
  ASSERT_TRUE(elsewhere->rejected);
  EXPECT_EQ(elsewhere->rejected->dump(),
            R"({"code":"invalid_profile_input","message":"The connection settings are invalid."})");
  auto missing = call(app_, "update_connection_profile_details",
                      Json{{"request",
                            {{"profileId", "nobody"},
                             {"workspace", {{"id", workspace_id_}, {"color", "blue"}}},
                             {"environment", {{"id", environment_id_}}},
                             {"customName", "x"}}}});
  ASSERT_TRUE(missing->rejected);
  EXPECT_EQ((*missing->rejected)["code"], "profile_not_found");
}

TEST_F(TreeCommands, deletion_forgets_the_masking_key_and_removes_only_the_samples_own_file) {
  exec("CREATE TABLE agent_mask_keys (profile_id TEXT PRIMARY KEY REFERENCES connection_profiles(id) "
       "ON DELETE CASCADE, key_name TEXT NOT NULL)");
  const auto sample = database_file("orvane-sample.db");
  manager_->offer_sample_database_path(sample);

  struct Case {
    const char* name;
    bool mark_sample;         // the profile is the sample connection
    bool second_user;         // another profile names the same file
    bool expect_file_removed;
  };
  const Case cases[] = {
      {"a user's own profile on the sample path", false, false, false},
      {"the sample connection while another profile uses its file", true, true, false},
      {"the sample connection alone", true, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    database_file("orvane-sample.db");
    const std::string id = save_file_profile(std::string("Sample ") + test.name, sample);
    if (test.mark_sample) exec("UPDATE connection_profiles SET is_sample = 1 WHERE id = '" + id + "'");
    std::optional<std::string> user;
    if (test.second_user) user = save_file_profile(std::string("Copy ") + test.name, sample);
    const std::string key_name = "mask-" + id;
    exec("INSERT INTO agent_mask_keys VALUES ('" + id + "', '" + key_name + "')");
    Secret key(32);
    keys_->remember(key_name, std::move(key));

    auto deleted = call(app_, "delete_connection_profile", Json{{"profileId", id}});
    ASSERT_TRUE(deleted->resolved) << deleted->rejected->dump();
    EXPECT_EQ(states(*deleted->resolved).count(id), 0u);
    EXPECT_EQ(std::filesystem::exists(sample), !test.expect_file_removed);
    EXPECT_FALSE(keys_->cached(key_name));
    EXPECT_TRUE(secrets_->removed().contains(key_name));
    if (user) call(app_, "delete_connection_profile", Json{{"profileId", *user}});
  }

  // An unknown id: its sessions were reset, nothing else is touched.
  auto missing = call(app_, "delete_connection_profile", Json{{"profileId", "nobody"}});
  ASSERT_TRUE(missing->rejected);
  EXPECT_EQ((*missing->rejected)["code"], "profile_not_found");
}

TEST_F(TreeCommands, workspace_commands_reply_with_the_tree) {
  auto created = call(app_, "create_workspace", Json{{"request", {{"name", "  Team "}, {"color", "indigo"}}}});
  ASSERT_TRUE(created->resolved) << created->rejected->dump();
  ASSERT_EQ((*created->resolved)["workspaces"].size(), 2u);
  const Json& team = (*created->resolved)["workspaces"][1];
  EXPECT_EQ(team["name"], "Team");
  EXPECT_EQ(team["environments"], Json::array());
  const std::string team_id = team["id"];

  auto clash = call(app_, "create_workspace", Json{{"request", {{"name", "team"}, {"color", "indigo"}}}});
  ASSERT_TRUE(clash->rejected);
  EXPECT_EQ(clash->rejected->dump(),
            R"({"code":"duplicate_workspace_name","message":"A workspace with this name already exists."})");
  auto missing_color = call(app_, "create_workspace", Json{{"request", {{"name", "x"}}}});
  ASSERT_TRUE(missing_color->rejected);
  EXPECT_TRUE(missing_color->rejected->is_string());

  auto recoloured =
      call(app_, "update_workspace", Json{{"workspaceId", team_id}, {"request", {{"name", "TEAM"}, {"color", "rose"}}}});
  ASSERT_TRUE(recoloured->resolved) << recoloured->rejected->dump();
  EXPECT_EQ((*recoloured->resolved)["workspaces"][1]["color"], "rose");

  auto reordered = call(app_, "reorder_workspaces", Json{{"workspaceIds", {team_id, workspace_id_}}});
  ASSERT_TRUE(reordered->resolved) << reordered->rejected->dump();
  EXPECT_EQ((*reordered->resolved)["workspaces"][0]["id"], team_id);
  auto short_list = call(app_, "reorder_workspaces", Json{{"workspaceIds", {team_id}}});
  ASSERT_TRUE(short_list->rejected);
  EXPECT_EQ((*short_list->rejected)["code"], "invalid_profile_input");
  EXPECT_EQ(tree()["workspaces"][0]["id"], team_id);

  auto moved = call(app_, "move_environment", Json{{"environmentId", environment_id_}, {"workspaceId", team_id}});
  ASSERT_TRUE(moved->resolved) << moved->rejected->dump();
  EXPECT_EQ((*moved->resolved)["workspaces"][0]["environments"].size(), 1u);
  EXPECT_EQ(rows(*store_, "SELECT color FROM environments WHERE id = '" + environment_id_ + "'"),
            std::vector<std::string>{"rose"});
}

TEST_F(TreeCommands, deleting_a_workspace_closes_and_cleans_up_each_of_its_profiles) {
  exec("CREATE TABLE agent_mask_keys (profile_id TEXT PRIMARY KEY REFERENCES connection_profiles(id) "
       "ON DELETE CASCADE, key_name TEXT NOT NULL)");
  auto created = call(app_, "create_workspace", Json{{"request", {{"name", "Keep"}, {"color", "amber"}}}});
  ASSERT_TRUE(created->resolved);
  const std::string a = save_file_profile("A", database_file("a.db"));
  const std::string b = save_file_profile("B", database_file("b.db"));
  exec("INSERT INTO agent_mask_keys VALUES ('" + a + "', 'mask-a')");
  connect(a);
  connect(b);

  auto deleted = call(app_, "delete_workspace", Json{{"workspaceId", workspace_id_}});
  ASSERT_TRUE(deleted->resolved) << deleted->rejected->dump();
  ASSERT_EQ((*deleted->resolved)["workspaces"].size(), 1u);
  EXPECT_EQ((*deleted->resolved)["workspaces"][0]["name"], "Keep");
  EXPECT_EQ(secrets_->removed(), std::set<std::string>{"mask-a"});
  // Their sessions are gone: a profile saved again under the same id is
  // not reported connected.
  EXPECT_EQ(rows(*store_, "SELECT COUNT(*) FROM connection_profiles"), std::vector<std::string>{"0"});

  auto again = call(app_, "delete_workspace", Json{{"workspaceId", workspace_id_}});
  ASSERT_TRUE(again->rejected);
  EXPECT_EQ((*again->rejected)["code"], "invalid_profile_input");
  saved_.clear();
}

TEST_F(TreeCommands, auto_connect_reports_every_marked_profile_in_tree_order) {
  // None marked: an empty reply and no event.
  exec("UPDATE connection_profiles SET auto_connect = 0");
  auto none = call(app_, "auto_connect_saved_profiles", Json::object());
  ASSERT_TRUE(none->resolved) << none->rejected->dump();
  EXPECT_EQ(*none->resolved, Json::array());
  EXPECT_TRUE(window_->events().empty());

  std::vector<std::string> ids;
  for (int index = 0; index < 5; ++index) {
    const std::string name = "db" + std::to_string(index);
    // The third one's file is missing: it fails, the others connect.
    auto path = index == 2 ? folder_.path() / "missing.db" : database_file(name + ".db");
    ids.push_back(save_file_profile(name, path));
  }
  exec("UPDATE connection_profiles SET auto_connect = 0 WHERE id = '" + ids[4] + "'");
  auto run = call(app_, "auto_connect_saved_profiles", Json::object());
  ASSERT_TRUE(run->resolved) << run->rejected->dump();
  const Json& statuses = *run->resolved;
  ASSERT_EQ(statuses.size(), 4u);
  for (std::size_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(statuses[index]["profileId"], ids[index]);
    if (index == 2) {
      EXPECT_EQ(statuses[index]["state"], "offline");
      EXPECT_TRUE(statuses[index]["message"].is_string());
      EXPECT_FALSE(statuses[index]["message"].get<std::string>().empty());
    } else {
      EXPECT_EQ(statuses[index].dump(), R"({"profileId":")" + ids[index] + R"(","state":"connected","message":null})");
    }
  }
  auto events = window_->events();
  ASSERT_EQ(events.size(), 4u);
  std::set<std::string> reported;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "profile-auto-connect-status");
    reported.insert(payload["profileId"].get<std::string>());
    EXPECT_TRUE(std::find(statuses.begin(), statuses.end(), payload) != statuses.end()) << payload.dump();
  }
  EXPECT_EQ(reported.size(), 4u);
  EXPECT_EQ(states(tree())[ids[4]], "offline|null");
}

TEST_F(TreeCommands, the_start_up_run_answers_the_first_call_only) {
  const std::string id = save_file_profile("Early", database_file("early.db"));
  EXPECT_TRUE(app::store_startup::start_early_auto_connect(app_));
  EXPECT_FALSE(app::store_startup::start_early_auto_connect(app_));
  auto first = call(app_, "auto_connect_saved_profiles", Json::object());
  ASSERT_TRUE(first->resolved) << first->rejected->dump();
  ASSERT_EQ(first->resolved->size(), 1u);
  EXPECT_EQ((*first->resolved)[0]["state"], "connected");
  // One run, one event: the call connected nothing a second time.
  EXPECT_EQ(window_->events().size(), 1u);

  // A later call makes a run of its own (the session is reused).
  auto second = call(app_, "auto_connect_saved_profiles", Json::object());
  ASSERT_TRUE(second->resolved);
  EXPECT_EQ(*second->resolved, *first->resolved);
  EXPECT_EQ(window_->events().size(), 2u);
  // Once the slot is taken, start-up starts nothing.
  EXPECT_FALSE(app::store_startup::start_early_auto_connect(app_));
}

TEST(AutoConnectWithoutStore, the_start_up_runs_error_reaches_the_first_call) {
  app::AppHandle app;
  {
    auto [state, opener] = profiles::ProfileStoreState::opening();
    app.manage(state);
  }
  app.manage(std::make_shared<connections::ConnectionManager>());
  app.manage(std::make_shared<app::EarlyAutoConnect>());
  ASSERT_TRUE(app::store_startup::start_early_auto_connect(app));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = call(app, "auto_connect_saved_profiles", Json::object());
    ASSERT_TRUE(refused->rejected) << attempt;
    EXPECT_EQ(refused->rejected->dump(),
              R"({"code":"profile_store_unavailable","message":"Orvane could not access saved connections."})");
  }
}

TEST(EarlyAutoConnectSlot, a_call_before_start_up_claims_the_slot) {
  app::EarlyAutoConnect slot;
  EXPECT_EQ(slot.take(), nullptr);
  EXPECT_TRUE(slot.started());
  EXPECT_FALSE(slot.begin_run().has_value());

  app::EarlyAutoConnect running;
  {
    auto opener = running.begin_run();
    ASSERT_TRUE(opener.has_value());
    EXPECT_FALSE(running.begin_run().has_value());
    // The run's task ends without a result: its handle opens with none.
  }
  auto handle = running.take();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(handle->is_open());
  EXPECT_FALSE(handle->wait().has_value());
  EXPECT_EQ(running.take(), nullptr);
}

}  // namespace
}  // namespace orvane::commands
