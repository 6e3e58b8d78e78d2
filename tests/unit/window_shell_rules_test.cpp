// The window shell's rules that need no window: menu item ids to events,
// the native menu model's reader, and the title bar marker file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/menu.hpp"
#include "app/window_chrome.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

TEST(MenuEvents, ItemIdsBecomeTheirEvents) {
  struct Case {
    std::string id;
    std::optional<std::string> event;  // "name payload"
  };
  const std::vector<Case> cases = {
      {"title-bar:toggle-sidebar", "native-menu-command \"toggle-sidebar\""},
      {"title-bar:", "native-menu-command \"\""},
      {"close-tab", "close-tab null"},
      {"reopen-closed-tab", "reopen-closed-tab null"},
      {"report-problem", "report-problem null"},
      {"send-feedback", "send-feedback null"},
      {"check-for-updates", "check-for-updates null"},
      {"CLOSE-TAB", std::nullopt},
      {"Title-bar:x", std::nullopt},
      {"title-bar", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto event = menu::event_for_menu_item(c.id);
    std::optional<std::string> seen;
    if (event) seen = event->name + " " + event->payload.dump();
    EXPECT_EQ(seen, c.event) << c.id;
  }
}

TEST(NativeMenuModel, ReadsValidModelsAndRefusesMalformedOnes) {
  struct Case {
    std::string model;
    std::optional<std::string> error;  // the reader's complaint, when refused
  };
  const std::vector<Case> cases = {
      {R"({"appItems": [], "menus": []})", std::nullopt},
      {R"({"appItems": [{"kind": "separator"}, {"kind": "item", "id": "about", "label": "About", "enabled": true,
          "checked": null, "accelerator": "CmdOrCtrl+,", "extra": 1}],
          "menus": [{"id": "edit", "label": "Edit", "role": "edit", "items": []},
                    {"id": "tools", "label": "Tools", "role": null, "items": [{"kind": "separator"}]},
                    {"id": "more", "label": "More", "items": []}]})",
       std::nullopt},
      {R"({"appItems": [{"kind": "item", "id": "a", "label": "A"}], "menus": []})", "missing field `enabled`"},
      {R"({"appItems": [{"kind": "Separator"}], "menus": []})",
       "unknown variant `Separator`, expected `item` or `separator`"},
      {R"({"appItems": [{"id": "a"}], "menus": []})", "missing field `kind`"},
      {R"({"appItems": [], "menus": [{"id": "m", "label": "M", "role": "file", "items": []}]})",
       "unknown variant `file`, expected one of `edit`, `view`, `window`, `help`"},
      {R"({"appItems": []})", "missing field `menus`"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.model);
    ASSERT_TRUE(value) << c.model;
    auto model = menu::read_native_menu_model(*value);
    if (!c.error) {
      EXPECT_TRUE(model) << c.model << ": " << (model ? "" : model.error());
    } else {
      ASSERT_FALSE(model) << c.model;
      EXPECT_EQ(model.error(), *c.error) << c.model;
    }
  }
}

class TitleBarMarker : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-title-bar-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    ::chmod(folder_.c_str(), 0700);
    fs::remove_all(folder_);
  }
  fs::path marker() const { return folder_ / "system-title-bar"; }
  std::string content() const {
    std::ifstream file(marker(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  fs::path folder_;
};

TEST_F(TitleBarMarker, FollowsTheSettingAndKeepsAMarkerThatIsThere) {
  ::testing::internal::CaptureStderr();
  window_chrome::remember_settings_in(folder_, false);
  EXPECT_FALSE(fs::exists(marker()));

  window_chrome::remember_settings_in(folder_, true);
  EXPECT_EQ(content(), "1\n");
  EXPECT_TRUE(window_chrome::marker_present(folder_));

  std::ofstream(marker(), std::ios::trunc) << "other";
  window_chrome::remember_settings_in(folder_, true);
  EXPECT_EQ(content(), "other") << "a marker already there is not rewritten";

  window_chrome::remember_settings_in(folder_, false);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing is printed when all goes well";
}

TEST_F(TitleBarMarker, FailuresArePrintedNotReturned) {
  fs::create_directory(marker());
  ::testing::internal::CaptureStderr();
  window_chrome::remember_settings_in(folder_, true);
  window_chrome::remember_settings_in(folder_, false);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Orvane could not save its title bar choice: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("Orvane could not clear its title bar choice: "), std::string::npos) << printed;
  EXPECT_FALSE(window_chrome::marker_present(folder_)) << "a folder is not a marker";
}

}  // namespace
}  // namespace orvane::app
