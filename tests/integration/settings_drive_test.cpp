// Settings, workspace tab state and SSH host-key confirmation through the
// headless driver, with the desktop keyring of the test: the record a window
// receives and what is stored, bounds applied on update, the title-bar
// marker file, tolerant reading of stored documents (unknown members, wrong
// types, text that is not JSON) and that a save after such a read loses
// nothing the user set; tab-state saves and loads with their errors; the
// host-key commands' errors while no connection has left a pending key.
#include <fstream>
#include <iterator>

#include "contracts/settings.hpp"
#include "core/json/codec.hpp"
#include "drive_session.hpp"
#include "server_support.hpp"
#include "test_keyring.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using orvane::testing::TestKeyring;

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SettingsDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    keyring_ = std::make_unique<TestKeyring>(home_ / "keyring-home");
    ASSERT_FALSE(keyring_->address().empty()) << "the test keyring did not start";
  }
  void TearDown() override {
    keyring_.reset();
    DriveTest::TearDown();
  }

  std::map<std::string, std::string> session_env() const {
    auto values = env();
    values["DBUS_SESSION_BUS_ADDRESS"] = keyring_->address();
    return values;
  }

  // The store the driver made, opened with its key (no driver running).
  std::unique_ptr<orvane::profiles::ProfileStore> open_store() {
    return orvane::testing::open_profile_store(data_dir());
  }

  std::vector<std::string> stored_rows(const std::string& sql) {
    std::vector<std::string> found;
    auto store = open_store();
    if (!store) return found;
    auto guard = store->lock();
    auto statement = guard->connection().prepare(sql);
    EXPECT_TRUE(statement.ok());
    while (true) {
      auto row = statement->step();
      if (!row.ok() || !*row) break;
      found.emplace_back(statement->column_text_view(0));
    }
    return found;
  }

  void store_settings_text(const std::string& text) {
    auto store = open_store();
    ASSERT_TRUE(store);
    auto guard = store->lock();
    ASSERT_TRUE(guard.ok());
    auto statement = guard->connection().prepare(
        "INSERT OR REPLACE INTO application_settings(id, version, payload_json) VALUES (1, 3, ?1)");
    ASSERT_TRUE(statement.ok());
    ASSERT_TRUE(statement->bind_all(text).ok());
    ASSERT_TRUE(statement->run().ok());
  }

  fs::path marker() const { return data_dir() / "system-title-bar"; }

  std::unique_ptr<TestKeyring> keyring_;
};

const std::string kDefaultRecord = orvane::json::write(orvane::contracts::settings::OrvaneSettings::defaults());

TEST_F(SettingsDrive, update_bounds_values_writes_the_marker_and_reset_removes_it) {
  const std::string long_name(100, 'a');
  {
    DriveSession session(session_env());
    Json loaded = session.call("load_settings", Json::object());
    ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
    EXPECT_EQ(loaded["ok"].dump(), kDefaultRecord);

    Json updated = session.call(
        "update_settings",
        {{"settings",
          {{"general", {{"useSystemTitleBar", true}}},
           {"connectionsSafety", {{"timeoutMultiplier", 3}, {"applicationName", "  " + long_name + "  "}}},
           {"appearance", {{"zoomPercent", 900}}}}}});
    ASSERT_TRUE(updated.contains("ok")) << updated.dump();
    const Json& record = updated["ok"];
    EXPECT_EQ(record["connectionsSafety"]["timeoutMultiplier"], 1);  // not a listed factor: the default
    EXPECT_EQ(record["connectionsSafety"]["applicationName"], std::string(63, 'a'));
    EXPECT_EQ(record["appearance"]["zoomPercent"], 200);
    EXPECT_EQ(record["general"]["useSystemTitleBar"], true);
    EXPECT_EQ(record["version"], 4);
    EXPECT_EQ(file_text(marker()), "1\n");

    // Absent and non-JSON arguments are refused before any work.
    Json missing = session.call("update_settings", Json::object());
    EXPECT_TRUE(missing.contains("err")) << missing.dump();

    // Not an object: the full default record is saved and replied.
    Json as_null = session.call("update_settings", {{"settings", nullptr}});
    ASSERT_TRUE(as_null.contains("ok")) << as_null.dump();
    EXPECT_EQ(as_null["ok"].dump(), kDefaultRecord);
    EXPECT_FALSE(fs::exists(marker()));

    Json again = session.call("update_settings", {{"settings", record}});
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(again["ok"], record);
    EXPECT_EQ(session.finish(), 0);
  }
  // Stored as replied, and read back by the next run.
  EXPECT_EQ(stored_rows("SELECT payload_json FROM application_settings"),
            std::vector<std::string>{[&] {
              Json copy = Json::parse(kDefaultRecord);
              copy["general"]["useSystemTitleBar"] = true;
              copy["appearance"]["zoomPercent"] = 200;
              copy["connectionsSafety"]["applicationName"] = std::string(63, 'a');
              return copy.dump();
            }()});
  {
    DriveSession session(session_env());
    Json loaded = session.call("load_settings", Json::object());
    ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
    EXPECT_EQ(loaded["ok"]["connectionsSafety"]["applicationName"], std::string(63, 'a'));
    Json reset = session.call("reset_settings", Json::object());
    ASSERT_TRUE(reset.contains("ok")) << reset.dump();
    EXPECT_EQ(reset["ok"].dump(), kDefaultRecord);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(session.finish(), 0);
  }
  EXPECT_EQ(stored_rows("SELECT payload_json FROM application_settings"), std::vector<std::string>{kDefaultRecord});
}

TEST_F(SettingsDrive, stored_documents_are_read_tolerantly_and_the_next_save_loses_nothing) {
  {
    DriveSession session(session_env());  // creates the store
    EXPECT_TRUE(session.call("load_settings", Json::object()).contains("ok"));
    EXPECT_EQ(session.finish(), 0);
  }
  // No row was written by loading.
  EXPECT_TRUE(stored_rows("SELECT payload_json FROM application_settings").empty());

  // Text that is not JSON: defaults, and the row stays until a save.
  store_settings_text(R"({"general":{"useSystemTitleBar":tru)");
  {
    DriveSession session(session_env());
    Json loaded = session.call("load_settings", Json::object());
    ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
    EXPECT_EQ(loaded["ok"].dump(), kDefaultRecord);
    EXPECT_EQ(session.finish(), 0);
  }
  EXPECT_EQ(stored_rows("SELECT payload_json FROM application_settings"),
            std::vector<std::string>{R"({"general":{"useSystemTitleBar":tru)"});

  // An older document with legacy members, another version's settings and
  // values of the wrong type.
  store_settings_text(
      R"({"version":3,"editor-font-size":16,"theme":"dark","reconnect-profiles":false,)"
      R"("general":{"useSystemTitleBar":true,"newTabPlacement":7,"laterSetting":"on"},)"
      R"("laterSection":{"enabled":true},"privacy":{"undoRowsPerWrite":"many","queryHistory":false}})");
  {
    DriveSession session(session_env());
    Json loaded = session.call("load_settings", Json::object());
    ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
    Json record = loaded["ok"];
    EXPECT_EQ(record["sqlEditor"]["fontSize"], 16);
    EXPECT_EQ(record["appearance"]["theme"], "dark");
    EXPECT_EQ(record["general"]["autoConnectSavedProfiles"], false);
    EXPECT_EQ(record["general"]["useSystemTitleBar"], true);
    EXPECT_EQ(record["general"]["newTabPlacement"], "afterActive");
    EXPECT_EQ(record["privacy"]["undoRowsPerWrite"], 50000);
    EXPECT_EQ(record["privacy"]["queryHistory"], false);
    EXPECT_FALSE(record.contains("laterSection"));
    EXPECT_FALSE(record["general"].contains("laterSetting"));
    // Loading applied the title-bar choice.
    EXPECT_EQ(file_text(marker()), "1\n");

    // The window changes one value and saves the record it was given.
    record["dataGrid"]["showRowNumbers"] = false;
    Json saved = session.call("update_settings", {{"settings", record}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(saved["ok"], record);
    EXPECT_EQ(session.finish(), 0);
  }
  auto stored = stored_rows("SELECT payload_json FROM application_settings");
  ASSERT_EQ(stored.size(), 1u);
  Json document = Json::parse(stored[0]);
  EXPECT_EQ(document["sqlEditor"]["fontSize"], 16);
  EXPECT_EQ(document["appearance"]["theme"], "dark");
  EXPECT_EQ(document["general"]["autoConnectSavedProfiles"], false);
  EXPECT_EQ(document["dataGrid"]["showRowNumbers"], false);
  EXPECT_EQ(document["privacy"]["queryHistory"], false);
  // What this version does not read is still there for the version that does.
  EXPECT_EQ(document["laterSection"], Json({{"enabled", true}}));
  EXPECT_EQ(document["general"]["laterSetting"], "on");
  EXPECT_EQ(document["editor-font-size"], 16);  // an older version still finds its own member
  EXPECT_EQ(document["version"], 4);
}

TEST_F(SettingsDrive, workspace_tab_state_is_checked_saved_and_loaded) {
  DriveSession session(session_env());
  Json tree = session.call("list_connection_tree", Json::object());
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  const std::string workspace = tree["ok"]["workspaces"][0]["id"];

  auto save = [&](const std::string& id, std::uint32_t version, const std::string& payload) {
    return session.call("save_workspace_tab_state", {{"workspaceId", id}, {"version", version}, {"payloadJson", payload}});
  };
  const Json invalid = Json::parse(
      R"({"code":"workspace_state_invalid","message":"The saved workspace tab state is invalid."})");
  const std::string pane_a = R"({"id":"6f1c1c38-1111-4a6b-9a53-8f2a4c7f0001","profileId":"p","schemaName":"public","tableName":"orders"})";
  const std::string pane_b = R"({"id":"{6F1C1C38-2222-4A6B-9A53-8F2A4C7F0002}","profileId":"p","schemaName":"s","tableName":"t","extra":1})";

  struct Case {
    const char* name;
    std::uint32_t version;
    std::string payload;
    bool accepted;
  };
  const Case cases[] = {
      {"vertical_with_one_pane", 2, R"({"layout":"vertical","panes":[)" + pane_a + "]}", false},
      {"single_with_two_panes", 2, R"({"layout":"single","activePaneId":null,"panes":[)" + pane_a + "," + pane_b + "]}",
       true},
      {"three_panes", 2, R"({"layout":"single","panes":[)" + pane_a + "," + pane_b + "," + pane_a + "]}", false},
      {"same_pane_twice", 2, R"({"layout":"horizontal","panes":[)" + pane_a + "," + pane_a + "]}", false},
      {"active_pane_not_there", 2, R"({"layout":"single","activePaneId":"x","panes":[)" + pane_a + "]}", false},
      {"repeated_key", 2, R"({"layout":"single","layout":"single","panes":[]})", false},
      {"blank_table", 2, R"({"layout":"single","panes":[{"id":"6f1c1c386f1c1c386f1c1c386f1c1c38","profileId":"p","schemaName":"s","tableName":" "}]})", false},
      {"version_0", 0, "[]", false},
      {"empty_payload", 1, "", false},
      {"not_json", 1, "{layout", false},
      {"largest_payload", 1, "\"" + std::string(524286, 'x') + "\"", true},
      {"one_byte_too_many", 1, "\"" + std::string(524287, 'x') + "\"", false},
      {"array_version_1", 1, "[]", true},
  };
  for (const Case& c : cases) {
    Json answer = save(workspace, c.version, c.payload);
    if (c.accepted) {
      EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_null()) << c.name << ": " << answer.dump();
    } else {
      EXPECT_EQ(answer["err"], invalid) << c.name << ": " << answer.dump();
    }
  }
  // The last accepted save is stored, with the one before it kept.
  Json loaded = session.call("load_workspace_tab_state", {{"workspaceId", workspace}});
  EXPECT_EQ(loaded["ok"], Json::parse(R"({"version":1,"payloadJson":"[]"})")) << loaded.dump();

  EXPECT_EQ(save("no-such-workspace", 1, "[]")["err"], invalid);
  EXPECT_EQ(save("  ", 1, "[]")["err"], invalid);
  EXPECT_EQ(session.call("load_workspace_tab_state", {{"workspaceId", " "}})["err"], invalid);
  Json nothing = session.call("load_workspace_tab_state", {{"workspaceId", "no-such-workspace"}});
  EXPECT_TRUE(nothing.contains("ok") && nothing["ok"].is_null()) << nothing.dump();
  EXPECT_TRUE(session.call("save_workspace_tab_state", {{"workspaceId", workspace}, {"version", -1}, {"payloadJson", "[]"}})
                  .contains("err"));

  EXPECT_EQ(session.finish(), 0);
  auto previous = stored_rows("SELECT previous_version || ':' || previous_payload_json FROM workspace_tab_state");
  ASSERT_EQ(previous.size(), 1u);
  // The largest payload was replaced by "[]" and kept as the previous state.
  EXPECT_EQ(previous[0].size(), 2u + 524288u);
  EXPECT_TRUE(previous[0].starts_with("1:\"xxx")) << previous[0].substr(0, 20);

  // Overlapping saves of one workspace (a run's calls go side by side):
  // every one answers, and one of them is what is stored.
  auto save_line = [&](int id) {
    return Json({{"id", id},
                 {"cmd", "save_workspace_tab_state"},
                 {"args", {{"workspaceId", workspace}, {"version", 3}, {"payloadJson", "{\"n\":" + std::to_string(id) + "}"}}}})
        .dump();
  };
  auto overlapping = orvane::testing::drive({save_line(1), save_line(2), save_line(3)}, session_env());
  ASSERT_EQ(overlapping.status, 0) << overlapping.err;
  for (int id : {1, 2, 3}) {
    EXPECT_TRUE(overlapping.by_id[id].contains("ok") && overlapping.by_id[id]["ok"].is_null())
        << overlapping.by_id[id].dump();
  }
  auto winner = stored_rows("SELECT version || ':' || payload_json FROM workspace_tab_state");
  ASSERT_EQ(winner.size(), 1u);
  EXPECT_TRUE(winner[0] == "3:{\"n\":1}" || winner[0] == "3:{\"n\":2}" || winner[0] == "3:{\"n\":3}") << winner[0];
}

TEST_F(SettingsDrive, host_key_commands_answer_without_a_pending_key) {
  DriveSession session(session_env());
  Json trust = session.call("trust_ssh_host_key",
                            {{"host", "[Bastion.Example]"}, {"port", 22}, {"fingerprint", "SHA256:abc"}});
  EXPECT_EQ(trust["err"], Json::parse(R"({"code":"connection_ssh_host_key_unknown","message":)"
                                      R"("The SSH server's host key is no longer the one shown. )"
                                      R"(Connect again to see its current fingerprint."})"));
  Json forget = session.call("forget_ssh_host_key", {{"host", "bastion.example"}, {"port", 22}});
  EXPECT_EQ(forget["ok"], false) << forget.dump();
  // Arguments the command table refuses before any work.
  EXPECT_TRUE(session.call("forget_ssh_host_key", {{"host", "h"}, {"port", 70000}}).contains("err"));
  EXPECT_TRUE(session.call("trust_ssh_host_key", {{"host", "h"}, {"port", 22}}).contains("err"));
  EXPECT_EQ(session.finish(), 0);
  EXPECT_TRUE(stored_rows("SELECT host FROM ssh_known_hosts").empty());
}

}  // namespace
