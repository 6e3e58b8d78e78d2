// The settings row of the local store, on real SQLCipher files: a new store
// reads the defaults; the first save inserts row 1 and later saves replace
// it; stored payloads that are "{}", not JSON, or partly bad read as
// defaults key by key; legacy kebab-case payloads are read; a poisoned store
// lock is reported as profile_store_unavailable.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "contracts/settings.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::settings::OrvaneSettings;
using orvane::contracts::settings::ThemePreference;
using orvane::profiles::ProfileStore;
using namespace orvane::profiles::test_support;

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(41), false);
    ASSERT_NE(store_, nullptr);
  }

  // Puts a payload into row 1 directly, as an older version or a damaged
  // write would have left it.
  void store_payload(const std::string& payload) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto statement = guard->connection().prepare(
        "INSERT OR REPLACE INTO application_settings(id, version, payload_json) VALUES (1, 3, ?1)");
    ASSERT_TRUE(statement.ok());
    ASSERT_TRUE(statement->bind_all(payload).ok());
    ASSERT_TRUE(statement->run().ok());
  }

  OrvaneSettings load() {
    auto loaded = store_->load_settings();
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : OrvaneSettings{};
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

TEST_F(SettingsStore, new_store_reads_defaults_without_a_row) {
  EXPECT_EQ(load(), OrvaneSettings::defaults());
  EXPECT_TRUE(rows(*store_, "SELECT id FROM application_settings").empty());
}

TEST_F(SettingsStore, first_save_inserts_row_one_and_later_saves_replace_it) {
  OrvaneSettings first = OrvaneSettings::defaults();
  first.general.use_system_title_bar = true;
  auto saved = store_->save_settings(first);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, first);
  EXPECT_EQ(rows(*store_, "SELECT id, version, payload_json FROM application_settings"),
            std::vector<std::string>{"1|4|" + orvane::json::write(first)});

  // Make the first write's time recognisable, so the update is seen to set it.
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection().exec("UPDATE application_settings SET updated_at = '2000-01-01 00:00:00'").ok());
  }
  OrvaneSettings second = first;
  second.appearance.theme = ThemePreference::dark;
  second.privacy.undo_excluded_connections = {"profile-a"};
  ASSERT_TRUE(store_->save_settings(second).ok());

  EXPECT_EQ(rows(*store_, "SELECT COUNT(*), updated_at <> '2000-01-01 00:00:00' FROM application_settings"),
            std::vector<std::string>{"1|1"});
  EXPECT_EQ(load(), second);
}

TEST_F(SettingsStore, saved_defaults_read_back_as_defaults) {
  ASSERT_TRUE(store_->save_settings(OrvaneSettings::defaults()).ok());
  EXPECT_EQ(load(), OrvaneSettings::defaults());
}

TEST_F(SettingsStore, empty_object_payload_gives_defaults_for_every_field) {
  store_payload("{}");
  EXPECT_EQ(load(), OrvaneSettings::defaults());
}

TEST_F(SettingsStore, payload_that_is_not_json_gives_defaults_until_the_next_save_replaces_it) {
  store_payload("{\"general\": {\"useSystemTitleBar\": tru");
  EXPECT_EQ(load(), OrvaneSettings::defaults());
  // Reading leaves the bad row alone.
  EXPECT_EQ(rows(*store_, "SELECT payload_json FROM application_settings"),
            std::vector<std::string>{"{\"general\": {\"useSystemTitleBar\": tru"});

  OrvaneSettings changed = OrvaneSettings::defaults();
  changed.general.auto_connect_saved_profiles = false;
  ASSERT_TRUE(store_->save_settings(changed).ok());
  EXPECT_EQ(rows(*store_, "SELECT version, payload_json FROM application_settings"),
            std::vector<std::string>{"4|" + orvane::json::write(changed)});
  EXPECT_EQ(load(), changed);
}

TEST_F(SettingsStore, legacy_payload_and_bad_fields_are_read_key_by_key) {
  store_payload(R"({"reconnect-profiles":false,"theme":"dark","editor-font-size":40,)"
                R"("connectionsSafety":{"timeoutMultiplier":3,"autoReconnect":true,"applicationName":"  BI  "},)"
                R"("privacy":{"undoRowsPerWrite":"lots"}})");
  OrvaneSettings expected = OrvaneSettings::defaults();
  expected.general.auto_connect_saved_profiles = false;
  expected.appearance.theme = ThemePreference::dark;
  expected.sql_editor.font_size = 28;
  expected.connections_safety.auto_reconnect = true;
  expected.connections_safety.application_name = "BI";
  EXPECT_EQ(load(), expected);
}

// The fault guarded against: a document holding settings this version does
// not know (written by another version of Orvane) lost them on the next
// save, and one with a repeated key was refused whole and so overwritten
// with defaults.
TEST_F(SettingsStore, saving_keeps_what_this_version_does_not_read_and_reset_drops_it) {
  store_payload(R"({"version":9,"futureSection":{"level":[1,{"deep":true}]},)"
                R"("general":{"useSystemTitleBar":true,"futureKey":"kept"},)"
                R"("editor-font-size":16,"sqlEditor":7,"theme":"dark",)"
                R"("connectionsSafety":{"timeoutMultiplier":"fast","futureLimit":3}})");
  OrvaneSettings loaded = load();
  OrvaneSettings expected = OrvaneSettings::defaults();
  expected.general.use_system_title_bar = true;
  expected.sql_editor.font_size = 16;
  expected.appearance.theme = ThemePreference::dark;
  ASSERT_EQ(loaded, expected);

  // The window changes one value and sends the record back.
  loaded.connections_safety.auto_reconnect = true;
  auto saved = store_->save_settings(loaded);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, loaded);
  auto stored = rows(*store_, "SELECT payload_json FROM application_settings");
  ASSERT_EQ(stored.size(), 1u);
  auto document = orvane::json::parse(stored[0]);
  ASSERT_TRUE(document.ok());
  // The record's own text first, unchanged; what it does not read after it.
  EXPECT_EQ((*document)["futureSection"].dump(), R"({"level":[1,{"deep":true}]})");
  EXPECT_EQ((*document)["general"]["futureKey"], "kept");
  EXPECT_EQ((*document)["connectionsSafety"]["futureLimit"], 3);
  EXPECT_EQ((*document)["connectionsSafety"]["timeoutMultiplier"], 1);
  EXPECT_EQ((*document)["version"], 4);
  // Legacy members were carried into their current keys, which win from now
  // on; the members stay for the older version that reads them.
  EXPECT_EQ((*document)["sqlEditor"]["fontSize"], 16);
  EXPECT_EQ((*document)["editor-font-size"], 16);
  EXPECT_EQ((*document)["theme"], "dark");
  EXPECT_EQ(load(), loaded);

  // Saved again: kept again, once.
  ASSERT_TRUE(store_->save_settings(load()).ok());
  EXPECT_EQ(rows(*store_, "SELECT payload_json FROM application_settings"), stored);

  // A reset is the defaults alone.
  ASSERT_TRUE(store_->save_settings(OrvaneSettings::defaults(), orvane::profiles::StoredSettingsExtras::drop).ok());
  EXPECT_EQ(rows(*store_, "SELECT payload_json FROM application_settings"),
            std::vector<std::string>{orvane::json::write(OrvaneSettings::defaults())});
}

TEST_F(SettingsStore, a_repeated_key_in_the_stored_text_counts_with_its_last_value) {
  store_payload(R"({"general":{"useSystemTitleBar":false,"useSystemTitleBar":true},"appearance":{"theme":"dark"},)"
                R"("general":{"autoConnectSavedProfiles":false}})");
  OrvaneSettings expected = OrvaneSettings::defaults();
  expected.general.auto_connect_saved_profiles = false;
  expected.appearance.theme = ThemePreference::dark;
  EXPECT_EQ(load(), expected);
}

TEST_F(SettingsStore, poisoned_lock_is_reported_as_store_unavailable) {
  try {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    throw std::runtime_error("work cut short");
  } catch (const std::runtime_error&) {
  }
  auto loaded = store_->load_settings();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(loaded.error().message(), "Orvane could not access saved connections.");
  auto saved = store_->save_settings(OrvaneSettings::defaults());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code(), CommandErrorCode::profile_store_unavailable);
}

}  // namespace
