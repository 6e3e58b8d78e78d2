// The window-state file and the rules that need no window: which files load
// (version, bounds, strict integers, repeated keys), the file's exact text,
// the whole-file replacement (a failed save leaves the old file), the
// monitor-overlap rule for saved positions, and the initial normal state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/window_state.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

std::string record_text(const std::string& body) { return "{" + body + "}"; }

constexpr const char* kGood = R"("version": 1, "x": 10, "y": 20, "width": 1200, "height": 800, "maximized": false)";

TEST(WindowStateFile, LoadsOnlyValidRecordsWithinBounds) {
  const std::string good = record_text(kGood);
  struct Case {
    std::string text;
    bool loads;
  };
  const std::vector<Case> cases = {
      {good, true},
      {R"({"maximized": true, "height": 600, "width": 900, "y": -5, "x": -1280, "version": 1})", true},
      {record_text(R"("version": 2, "x": 0, "y": 0, "width": 1200, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 899, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 16384, "height": 600, "maximized": false)"), true},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 16385, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 1200, "height": 599, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 1200, "height": 16385, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 1200, "height": 800, "maximized": false, "monitor": "DP-1")"),
       true},
      {record_text(R"("version": 1, "x": 0, "x": 5, "y": 0, "width": 1200, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0.5, "y": 0, "width": 1200, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 1200.0, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": -1200, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": "0", "y": 0, "width": 1200, "height": 800, "maximized": false)"), false},
      {record_text(R"("version": 1, "x": 2147483648, "y": 0, "width": 1200, "height": 800, "maximized": false)"),
       false},
      {record_text(R"("version": 1, "x": 0, "y": 0, "width": 1200, "height": 800)"), false},
      {good + " \n", true},
      {good + " x", false},
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text).has_value(), c.loads) << c.text;
}

TEST(WindowStateFile, ReadsTheFieldsItWrote) {
  const WindowState state{1, -1280, 24, 1440, 900, true};
  const std::string text = window_state_text(state);
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"x\": -1280,\n  \"y\": 24,\n  \"width\": 1440,\n  \"height\": 900,\n"
            "  \"maximized\": true\n}");
  auto read = parse_window_state(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, state);
}

class WindowStateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-window-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
  fs::path folder_;
};

TEST_F(WindowStateFolder, ADamagedFileIsIgnoredAndLeftForTheNextSave) {
  const fs::path path = folder_ / "window-state.json";
  const std::string damaged = record_text(R"("version": 1, "x": 0, "y": 0, "width": 899, "height": 800, "maximized": false)");
  std::ofstream(path) << damaged;
  EXPECT_FALSE(load_window_state(path));
  EXPECT_EQ(read(path), damaged) << "loading changed the file";

  save_window_state(path, WindowState{1, 3, 4, 1000, 700, false});
  auto loaded = load_window_state(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (WindowState{1, 3, 4, 1000, 700, false}));
  // Replaced whole: nothing beside it but the file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// The file is read on the main thread before the first show. A FIFO in its
// place once blocked the start-up for ever (the open waits for a writer), and
// a link to /dev/zero read without end.
TEST_F(WindowStateFolder, window_state_load_ignores_fifos_devices_and_huge_files) {
  const fs::path path = folder_ / "window-state.json";
  const std::string valid =
      record_text(R"("version": 1, "x": 0, "y": 0, "width": 1000, "height": 700, "maximized": false)");

  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [&path] { return load_window_state(path); });
  if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked open go, so the test ends.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "loading a FIFO blocked";
  }
  EXPECT_FALSE(loading.get());
  fs::remove(path);

  fs::create_symlink("/dev/zero", path);
  EXPECT_FALSE(load_window_state(path));
  fs::remove(path);

  // A valid record followed by a gigabyte of blanks (sparse): refused unread.
  {
    std::ofstream(path) << valid;
  }
  fs::resize_file(path, std::uintmax_t{1} << 30);
  EXPECT_FALSE(load_window_state(path));
  fs::remove(path);

  // A link to a regular file is still followed.
  std::ofstream(folder_ / "elsewhere.json") << valid;
  fs::create_symlink(folder_ / "elsewhere.json", path);
  auto loaded = load_window_state(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 1000u);
}

TEST_F(WindowStateFolder, ASaveKeepsTheModeOfTheFileItReplaces) {
  const fs::path path = folder_ / "window-state.json";
  save_window_state(path, kFallbackWindowState);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "a new file is owner-only";
  ::chmod(path.c_str(), 0640);
  save_window_state(path, WindowState{1, 0, 0, 1300, 900, false});
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(WindowStateFolder, AFailedSaveIsPrintedAndNothingElseChanges) {
  const fs::path path = folder_ / "gone" / "window-state.json";
  ::testing::internal::CaptureStderr();
  save_window_state(path, kFallbackWindowState);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "Orvane could not save its window state: No such file or directory\n");
  EXPECT_FALSE(fs::exists(folder_ / "gone"));
}

TEST(WindowStateMonitors, APositionIsKeptOnlyWhenItOverlapsAWorkAreaEnough) {
  const std::vector<WorkArea> one_monitor = {{0, 0, 1920, 1040}};
  const std::vector<WorkArea> two_monitors = {{-1280, 0, 1280, 1024}, {0, 0, 1920, 1040}};
  struct Case {
    const char* what;
    WindowState state;
    const std::vector<WorkArea>* areas;
    bool kept;
  };
  const std::vector<WorkArea> none;
  const std::vector<Case> cases = {
      {"inside", {1, 100, 100, 1200, 800, false}, &one_monitor, true},
      {"exactly 64 x 32 at the bottom right", {1, 1920 - 64, 1040 - 32, 1200, 800, false}, &one_monitor, true},
      {"63 across", {1, 1920 - 63, 100, 1200, 800, false}, &one_monitor, false},
      {"31 down", {1, 100, 1040 - 31, 1200, 800, false}, &one_monitor, false},
      {"64 across from the left", {1, 64 - 1200, 100, 1200, 800, false}, &one_monitor, true},
      {"negative x on a monitor left of the primary", {1, -1200, 50, 1000, 700, false}, &two_monitors, true},
      {"on a monitor no longer connected", {1, -1200, 50, 1000, 700, false}, &one_monitor, false},
      {"no monitor list", {1, 50000, 50000, 1200, 800, false}, &none, true},
      {"far edges do not overflow", {1, 2147483647, 2147483647, 16384, 16384, false}, &one_monitor, false},
  };
  for (const auto& c : cases) EXPECT_EQ(position_fits_monitors(c.state, *c.areas), c.kept) << c.what;
}

TEST(WindowStateInitial, AMaximizedRecordIsKeptElseTheWindowsOwnGeometry) {
  const WindowState maximized{1, 5, 6, 1000, 700, true};
  const WindowState current{1, 40, 50, 1200, 800, false};
  EXPECT_EQ(initial_normal_state(maximized, std::nullopt), maximized);
  EXPECT_EQ(initial_normal_state(WindowState{1, 5, 6, 1000, 700, false}, current), current);
  EXPECT_EQ(initial_normal_state(std::nullopt, current), current);
  EXPECT_EQ(initial_normal_state(std::nullopt, std::nullopt), kFallbackWindowState);
}

TEST(WindowStateSave, AMaximizedWindowKeepsItsNormalGeometry) {
  NormalWindowState normal(WindowState{1, 10, 20, 1100, 700, false});
  normal.replace(30, 40, 1300, 900);
  EXPECT_EQ(state_to_save(normal, true), (WindowState{1, 30, 40, 1300, 900, true}));
  EXPECT_EQ(state_to_save(normal, false), (WindowState{1, 30, 40, 1300, 900, false}));
}

}  // namespace
}  // namespace orvane::app
