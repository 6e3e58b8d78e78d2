// End-to-end checks through the headless command driver: the real start-up
// (data folder, encrypted store, bootstrap key), the command table and the
// first commands, as a front end would see them.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct DriveRun {
  int status = -1;
  std::string err;
  std::vector<Json> lines;
  std::map<long, Json> by_id;
  std::vector<Json> opened;
};

// Runs orvane-drive with the given environment overrides, feeds it the
// requests and collects every output line (bounded by a time limit).
DriveRun drive(const std::vector<std::string>& requests, const std::map<std::string, std::string>& env_overrides,
               const std::vector<std::string>& env_removed = {"XDG_DATA_HOME"}) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) {
    std::string item(*entry);
    std::string key = item.substr(0, item.find('='));
    if (env_overrides.count(key) ||
        std::find(env_removed.begin(), env_removed.end(), key) != env_removed.end())
      continue;
    env_text.push_back(item);
  }
  for (const auto& [key, value] : env_overrides) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);

  int to_child[2], from_child[2];
  EXPECT_EQ(pipe(to_child), 0);
  EXPECT_EQ(pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  char err_path[] = "/tmp/orvane-drive-err-XXXXXX";
  int err_fd = mkstemp(err_path);
  EXPECT_GE(err_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::string program = std::string(ORVANE_BINARY_DIR) + "/orvane-drive";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);

  std::string input;
  for (const auto& request : requests) input += request + "\n";
  EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(to_child[1]);

  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{from_child[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    ssize_t got = read(from_child[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(from_child[0]);
  DriveRun run;
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  waitpid(pid, &run.status, 0);
  close(err_fd);
  std::ifstream err_stream(err_path);
  run.err.assign(std::istreambuf_iterator<char>(err_stream), {});
  std::remove(err_path);
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string line = output.substr(start, end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    if (line.empty()) continue;
    Json value = Json::parse(line);
    run.lines.push_back(value);
    if (value.contains("id") && value["id"].is_number()) run.by_id[value["id"].get<long>()] = value;
    if (value.contains("opened")) run.opened.push_back(value["opened"]);
  }
  return run;
}

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-drive-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path data_dir() const { return home_ / ".local/share/app.orvane.desktop"; }
  std::map<std::string, std::string> env() const { return {{"HOME", home_.string()}}; }
  fs::path home_;
};

TEST_F(DriveTest, AnswersFolderAndSystemInfoCommands) {
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})",
                    R"({"id":2,"cmd":"get_settings_file_path"})",
                    R"({"id":3,"cmd":"get_system_info","args":{}})",
                    R"({"id":4,"cmd":"no_such_command","args":{}})",
                    R"({"id":5,"cmd":"Get_system_info","args":{}})",
                    R"({"id":6,"cmd":"get_system_info ","args":{}})"},
                   env());
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.by_id[1]["ok"], data_dir().string());
  EXPECT_EQ(run.by_id[2]["ok"], (data_dir() / "orvane-metadata.sqlite3").string());
  EXPECT_EQ(run.by_id[3]["ok"].dump(),
            R"({"appName":"Orvane","appVersion":"1.0.0","updateTarget":null,"updatesManagedBy":null,"aiSqlGeneration":false})");
  EXPECT_EQ(run.by_id[4]["err"], "Command no_such_command not found");
  EXPECT_EQ(run.by_id[5]["err"], "Command Get_system_info not found");
  EXPECT_EQ(run.by_id[6]["err"], "Command get_system_info  not found");
}

TEST_F(DriveTest, DataFolderFollowsXdgDataHome) {
  fs::path xdg = home_ / "xdg-data";
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})"},
                   {{"HOME", home_.string()}, {"XDG_DATA_HOME", xdg.string()}}, {});
  EXPECT_EQ(run.by_id[1]["ok"], (xdg / "app.orvane.desktop").string());
  EXPECT_TRUE(fs::exists(xdg / "app.orvane.desktop" / "orvane-metadata.sqlite3"));
}

TEST_F(DriveTest, StartUpCreatesPrivateFolderEncryptedStoreAndBootstrapKey) {
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})"}, env());
  ASSERT_EQ(run.status, 0);
  struct stat folder {};
  ASSERT_EQ(stat(data_dir().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  fs::path key_file = data_dir() / "metadata.bootstrap";
  struct stat key {};
  ASSERT_EQ(stat(key_file.c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(key.st_size, 33);
  std::ifstream key_stream(key_file, std::ios::binary);
  std::string key_bytes((std::istreambuf_iterator<char>(key_stream)), {});
  EXPECT_EQ(key_bytes[0], '\x01');

  std::ifstream store(data_dir() / "orvane-metadata.sqlite3", std::ios::binary);
  char header[16] = {};
  store.read(header, sizeof header);
  ASSERT_EQ(store.gcount(), 16);
  EXPECT_NE(std::string(header, 16), std::string("SQLite format 3\0", 16));

  // A second start keeps the same key and store.
  auto again = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})"}, env());
  ASSERT_EQ(again.status, 0);
  std::ifstream key_again(key_file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(key_again)), {}), key_bytes);
}

TEST_F(DriveTest, ArgumentErrorsAndTheLinkAllowRule) {
  auto run = drive({R"({"id":1,"cmd":"open_external_url","args":{}})",
                    R"({"id":2,"cmd":"open_external_url","args":{"url":5}})",
                    R"({"id":3,"cmd":"open_external_url","args":{"url":"http://orvane.app/"}})",
                    R"({"id":4,"cmd":"open_external_url","args":{"url":" HTTPS://Orvane.App:443/docs ","extra":1}})",
                    R"({"id":5,"cmd":"open_external_url","args":{"url":null}})"},
                   env());
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.by_id[1]["err"],
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
  EXPECT_EQ(run.by_id[2]["err"],
            "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(run.by_id[3]["err"].dump(),
            R"({"code":"external_url_rejected","message":"Orvane only opens links to orvane.app."})");
  EXPECT_TRUE(run.by_id[4].contains("ok"));
  EXPECT_TRUE(run.by_id[4]["ok"].is_null());
  EXPECT_EQ(run.by_id[5]["err"],
            "invalid args `url` for command `open_external_url`: invalid type: null, expected a string");
  ASSERT_EQ(run.opened.size(), 1u);
  EXPECT_EQ(run.opened[0], "https://orvane.app/docs");
}

TEST_F(DriveTest, RevealLogsDirCreatesAndOpensTheFolder) {
  auto run = drive({R"({"id":1,"cmd":"reveal_logs_dir","args":{}})"}, env());
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.by_id[1]["ok"].is_null());
  EXPECT_TRUE(fs::is_directory(data_dir() / "logs"));
  ASSERT_EQ(run.opened.size(), 1u);
  EXPECT_EQ(run.opened[0], (data_dir() / "logs").string());
}

TEST_F(DriveTest, UncreatableDataFolderIsReportedAndCommandsStillAnswer) {
  // A home folder that is a plain file: nothing can be created below it.
  fs::path file_home = home_ / "not-a-folder";
  std::ofstream(file_home) << "x";
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})",
                    R"({"id":2,"cmd":"get_system_info","args":{}})"},
                   {{"HOME", file_home.string()}});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("Orvane could not create its data folder: "), std::string::npos) << run.err;
  EXPECT_EQ(run.by_id[1]["ok"], (file_home / ".local/share/app.orvane.desktop").string());
  EXPECT_EQ(run.by_id[2]["ok"]["appName"], "Orvane");
}

}  // namespace
