// The window's commands through the headless driver, as the front end calls
// them: the reveal (the window is shown, a failure text is accepted), the
// title, the title bar zoom, the native menu model (refused with the
// argument reader's text when malformed) and the pending open requests.
// The driver reports what was done to its window as {"window": ...} lines.
#include "drive_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveTest;

std::vector<Json> window_lines(const orvane::testing::DriveRun& run) {
  std::vector<Json> lines;
  for (const auto& line : run.lines)
    if (line.contains("window")) lines.push_back(line);
  return lines;
}

TEST_F(DriveTest, RevealShowsTheWindowAndAcceptsAFailureText) {
  auto run = drive({R"({"id":1,"cmd":"reveal_main_window","args":{}})",
                    R"({"id":2,"cmd":"reveal_main_window","args":{"failure":"the bundle did not load"}})",
                    R"({"id":3,"cmd":"reveal_main_window","args":{"failure":null}})",
                    R"({"id":4,"cmd":"reveal_main_window","args":{"failure":7}})"},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.by_id[1]["ok"], nullptr);
  EXPECT_EQ(run.by_id[2]["ok"], nullptr);
  EXPECT_EQ(run.by_id[3]["ok"], nullptr);
  ASSERT_TRUE(run.by_id[4].contains("err"));
  EXPECT_TRUE(run.by_id[4]["err"].is_string());
  EXPECT_NE(run.by_id[4]["err"].get<std::string>().find("failure"), std::string::npos) << run.by_id[4];
  // Each reveal shows the window again.
  auto shown = window_lines(run);
  ASSERT_EQ(shown.size(), 3u);
  for (const auto& line : shown) EXPECT_EQ(line["window"], "show");
}

TEST_F(DriveTest, TitleAndTitleBarZoom) {
  auto run = drive({R"({"id":1,"cmd":"set_window_title","args":{"title":"report.sql — Orvane","edited":true}})",
                    R"({"id":2,"cmd":"set_window_title","args":{"title":"report.sql — Orvane","edited":false}})",
                    R"({"id":3,"cmd":"set_window_title","args":{"title":"x"}})",
                    R"({"id":4,"cmd":"set_title_bar_zoom","args":{"zoom":1.25}})",
                    R"({"id":5,"cmd":"set_title_bar_zoom","args":{}})",
                    R"({"id":6,"cmd":"set_title_bar_zoom","args":{"zoom":"big"}})"},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.by_id[1]["ok"], nullptr);
  EXPECT_EQ(run.by_id[2]["ok"], nullptr);
  ASSERT_TRUE(run.by_id[3]["err"].is_string());
  EXPECT_NE(run.by_id[3]["err"].get<std::string>().find("edited"), std::string::npos) << run.by_id[3];
  EXPECT_EQ(run.by_id[4]["ok"], nullptr);
  ASSERT_TRUE(run.by_id[5]["err"].is_string());
  EXPECT_NE(run.by_id[5]["err"].get<std::string>().find("zoom"), std::string::npos) << run.by_id[5];
  EXPECT_TRUE(run.by_id[6]["err"].is_string());

  auto actions = window_lines(run);
  ASSERT_EQ(actions.size(), 2u) << "a refused call changes nothing; the zoom changes nothing";
  for (const auto& line : actions) {
    EXPECT_EQ(line["window"], "title");
    EXPECT_EQ(line["title"], "report.sql — Orvane") << "\"edited\" does not change the title";
  }
}

TEST_F(DriveTest, NativeMenuModelIsReadAndDiscarded) {
  auto run = drive(
      {R"({"id":1,"cmd":"set_native_menu","args":{"model":{"appItems":[],"menus":[]}}})",
       R"({"id":2,"cmd":"set_native_menu","args":{"model":{"appItems":[{"kind":"item","id":"a","label":"A"}],"menus":[]}}})",
       R"({"id":3,"cmd":"set_native_menu","args":{"model":{"appItems":[],"menus":[{"id":"h","label":"Help","role":"help","items":[{"kind":"separator"}]}]}}})"},
      env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.by_id[1]["ok"], nullptr);
  ASSERT_TRUE(run.by_id[2]["err"].is_string());
  EXPECT_NE(run.by_id[2]["err"].get<std::string>().find("missing field `enabled`"), std::string::npos)
      << run.by_id[2];
  EXPECT_EQ(run.by_id[3]["ok"], nullptr);
  EXPECT_TRUE(window_lines(run).empty());
}

TEST_F(DriveTest, PendingOpenRequestsAreTakenOnce) {
  auto run = drive({R"({"id":1,"cmd":"take_pending_open_requests","args":{}})",
                    R"({"id":2,"cmd":"take_pending_open_requests"})"},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.by_id[1]["ok"], Json::array());
  EXPECT_EQ(run.by_id[2]["ok"], Json::array());
}

}  // namespace
