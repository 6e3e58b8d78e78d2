// Open requests from launch arguments: which arguments are file paths, the
// limit of 20 per batch, the pending queue before the page is ready (32 at
// most, duplicates dropped) and the delivery afterwards, and the request a
// file becomes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/window_reveal.hpp"
#include "core/open_requests/delivery.hpp"
#include "core/open_requests/open_requests.hpp"

namespace orvane::open_requests {
namespace {

namespace fs = std::filesystem;
using Json = json::Value;

TEST(OpenRequestArguments, OnlyFilePathsAndLocalFileUrlsBecomePaths) {
  const fs::path cwd = "/home/ana/work";
  struct Case {
    std::string argument;
    std::vector<fs::path> paths;
  };
  const std::vector<Case> cases = {
      {"--mcp-background", {}},
      {"-v", {}},
      {"   ", {}},
      {"  report final.sql \t", {"/home/ana/work/report final.sql"}},
      {"/tmp/a.sql", {"/tmp/a.sql"}},
      {"FILE:///tmp/My%20Query.SQL", {"/tmp/My Query.SQL"}},
      {"file://localhost/tmp/b.db", {"/tmp/b.db"}},
      {"file://LOCALHOST/tmp/b.db", {"/tmp/b.db"}},
      {"file://fileserver/share/c.sql", {}},
      {"file:///tmp/bad%2", {}},
      {"file:///tmp/nul%00byte", {}},
      {"postgres://user@db.example/app", {}},
      {"see https://orvane.app", {}},
      {"notes.txt", {"/home/ana/work/notes.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_args({c.argument}, cwd), c.paths) << c.argument;

  // Order is kept; skipped arguments leave no gap.
  EXPECT_EQ(paths_from_args({"b.sql", "--x", "/a.sql"}, cwd), (std::vector<fs::path>{cwd / "b.sql", "/a.sql"}));
}

TEST(OpenRequestArguments, MoreThanTwentyFilesGiveOneRejection) {
  std::vector<fs::path> twenty(20, "/nonexistent/x.sql");
  EXPECT_EQ(requests_for_paths(twenty).size(), 20u);
  std::vector<fs::path> twenty_one(21, "/nonexistent/x.sql");
  auto batch = requests_for_paths(twenty_one);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].dump(), R"({"kind":"rejected","reason":"too-many-files","name":null})");
}

// Records what reaches the window.
class RecordingWindow final : public commands::WindowLink {
 public:
  std::string label() const override { return "main"; }
  void emit(std::string_view event, const Json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
  }
  void send_channel(std::uint32_t, const Json&) override {}
  std::vector<std::string> events;
};

TEST(OpenRequestDelivery, QueuedUntilThePageTakesThemThenEmittedAtOnce) {
  app::AppHandle app;
  app.manage(std::make_shared<OpenRequestState>());
  app.manage(std::make_shared<app::WindowReveal>());
  auto window = std::make_shared<RecordingWindow>();
  app.set_main_window(window);

  std::vector<OpenRequest> many;
  for (int index = 0; index < 40; ++index) many.push_back(rejection("unsupported-file", "f" + std::to_string(index)));
  deliver(app, {rejection("unsupported-file", "f0")});
  deliver(app, many);
  EXPECT_TRUE(window->events.empty()) << "nothing is emitted before the page is ready";
  EXPECT_FALSE(app.state<app::WindowReveal>().show_requested.load()) << "queued requests bring nothing forward";

  auto pending = take_pending(app);
  ASSERT_EQ(pending.size(), 32u) << "at most 32, the duplicate of f0 dropped";
  EXPECT_EQ(pending.front()["name"], "f0");
  EXPECT_EQ(pending.back()["name"], "f31");
  EXPECT_TRUE(take_pending(app).empty()) << "a second take finds the queue empty";

  deliver(app, {rejection("unsupported-file", "late")});
  ASSERT_EQ(window->events.size(), 1u);
  EXPECT_EQ(window->events[0], R"(open-request [{"kind":"rejected","reason":"unsupported-file","name":"late"}])");
  // The page has not finished loading here, so the reveal is asked to show
  // the window.
  EXPECT_TRUE(app.state<app::WindowReveal>().show_requested.load());
}

TEST(OpenRequestDelivery, WithoutTheStateNothingHappens) {
  app::AppHandle app;
  deliver(app, {rejection("unsupported-file", "x")});
  EXPECT_TRUE(take_pending(app).empty());
}

class OpenRequestFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-open-requests-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }
  fs::path folder_;
};

TEST_F(OpenRequestFiles, EachFileBecomesTheRequestOfItsKind) {
  auto sql = write("query.SQL", "select 1;\n");
  Json expected_sql = Json::object();
  expected_sql["kind"] = "sqlFile";
  expected_sql["fileName"] = "query.SQL";
  expected_sql["directoryPath"] = folder_.string();
  expected_sql["content"] = "select 1;\n";
  EXPECT_EQ(request_for_path(sql), expected_sql);

  auto database = write("data.unknown", std::string("SQLite format 3\0rest", 20));
  EXPECT_EQ(request_for_path(database).dump(),
            R"({"kind":"sqliteDatabase","path":")" + database.string() + R"("})");
  auto named_db = write("empty.sqlite3", "");
  EXPECT_EQ(request_for_path(named_db)["kind"], "sqliteDatabase");

  EXPECT_EQ(request_for_path(write("binary.sql", std::string("a\0b", 3))).dump(),
            R"({"kind":"rejected","reason":"not-text-file","name":"binary.sql"})");
  EXPECT_EQ(request_for_path(folder_ / "missing.sql").dump(),
            R"({"kind":"rejected","reason":"unreadable-file","name":"missing.sql"})");
  EXPECT_EQ(request_for_path(folder_ / "missing.txt").dump(),
            R"({"kind":"rejected","reason":"unsupported-file","name":"missing.txt"})");
  EXPECT_EQ(request_for_path(write("notes.txt", "hello")).dump(),
            R"({"kind":"rejected","reason":"unsupported-file","name":"notes.txt"})");
  EXPECT_EQ(request_for_path(folder_)["reason"], "unsupported-file") << "a folder is not a file";
  EXPECT_EQ(request_for_path(write("big.sql", std::string(4 * 1024 * 1024 + 1, 'x'))).dump(),
            R"({"kind":"rejected","reason":"file-too-large","name":"big.sql"})");
}

}  // namespace
}  // namespace orvane::open_requests
