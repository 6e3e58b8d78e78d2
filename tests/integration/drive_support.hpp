// Shared by the integration tests: runs build/orvane-drive with a request
// script and collects its answer lines, a fixture with a fresh HOME, and the
// readers of the ORVANE_TEST_* variables with the skips that turn into a
// failure when servers are required.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace orvane::testing {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct DriveRun {
  int status = -1;
  std::string err;
  std::vector<Json> lines;
  std::map<long, Json> by_id;
  std::vector<Json> opened;
};

// Starts orvane-drive with the environment of this process less
// `env_removed` and with `env_overrides`; its standard input, output and
// error are the three given descriptors (-1 for the error: inherited), and
// `close_in_child` are closed in the child. The process id, or -1.
inline pid_t spawn_drive(const std::map<std::string, std::string>& env_overrides,
                         const std::vector<std::string>& env_removed, std::array<int, 3> stdio,
                         const std::vector<int>& close_in_child) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) {
    std::string item(*entry);
    std::string key = item.substr(0, item.find('='));
    if (env_overrides.count(key) || std::find(env_removed.begin(), env_removed.end(), key) != env_removed.end())
      continue;
    env_text.push_back(item);
  }
  for (const auto& [key, value] : env_overrides) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target)
    if (stdio[target] >= 0) posix_spawn_file_actions_adddup2(&actions, stdio[target], target);
  for (int fd : close_in_child) posix_spawn_file_actions_addclose(&actions, fd);
  std::string program = std::string(ORVANE_BINARY_DIR) + "/orvane-drive";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs orvane-drive with the given environment overrides, feeds it the
// requests and collects every output line (bounded by a time limit). With
// `hold_input_until`, standard input stays open (the driver keeps running)
// until the condition holds or 180 seconds have passed (a loaded machine can
// take long to build the sample database).
inline DriveRun drive(const std::vector<std::string>& requests, const std::map<std::string, std::string>& env_overrides,
                      const std::vector<std::string>& env_removed = {"XDG_DATA_HOME"},
                      const std::function<bool()>& hold_input_until = {}) {
  int to_child[2], from_child[2];
  EXPECT_EQ(pipe(to_child), 0);
  EXPECT_EQ(pipe(from_child), 0);
  char err_path[] = "/tmp/orvane-drive-err-XXXXXX";
  int err_fd = mkstemp(err_path);
  EXPECT_GE(err_fd, 0);
  pid_t pid = spawn_drive(env_overrides, env_removed, {to_child[0], from_child[1], err_fd},
                          {to_child[1], from_child[0]});
  EXPECT_GT(pid, 0);
  close(to_child[0]);
  close(from_child[1]);

  std::string input;
  for (const auto& request : requests) input += request + "\n";
  EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  if (hold_input_until) {
    auto hold_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!hold_input_until() && std::chrono::steady_clock::now() < hold_deadline)
      usleep(50 * 1000);
  }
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

// The value of an environment variable; none when it is unset or empty.
inline std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Standard output of a shell command (its input empty, its errors mixed in),
// trailing line ends removed; none when it failed.
inline std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen((command + " </dev/null 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[512];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// ORVANE_REQUIRE_SERVERS=1 (as scripts/test sets it): a missing server is a
// failure rather than a skip.
inline bool servers_required() { return environment_value("ORVANE_REQUIRE_SERVERS") == "1"; }

// Whether the test PostgreSQL server's address (ORVANE_TEST_PG_HOST and
// _PORT) is set.
inline bool postgres_address_set() {
  return environment_value("ORVANE_TEST_PG_HOST") && environment_value("ORVANE_TEST_PG_PORT");
}

// Ends a test (or its SetUp) when `present` is false: skipped, or failed when
// servers are required.
#define ORVANE_REQUIRE_POSTGRES(present)                                                           \
  do {                                                                                             \
    if (!(present)) {                                                                              \
      if (::orvane::testing::servers_required()) FAIL() << "ORVANE_TEST_PG_* are not set";         \
      GTEST_SKIP() << "no PostgreSQL test server (ORVANE_TEST_PG_* unset)";                        \
    }                                                                                              \
  } while (false)

// Whether the test MariaDB server's address (ORVANE_TEST_MARIADB_HOST and
// _PORT) is set.
inline bool mariadb_address_set() {
  return environment_value("ORVANE_TEST_MARIADB_HOST") && environment_value("ORVANE_TEST_MARIADB_PORT");
}

// Ends a test (or its SetUp) when `present` is false: skipped, or failed when
// servers are required.
#define ORVANE_REQUIRE_MARIADB(present)                                                            \
  do {                                                                                             \
    if (!(present)) {                                                                              \
      if (::orvane::testing::servers_required()) FAIL() << "ORVANE_TEST_MARIADB_* are not set";    \
      GTEST_SKIP() << "no MariaDB test server (ORVANE_TEST_MARIADB_* unset)";                      \
    }                                                                                              \
  } while (false)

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

}  // namespace orvane::testing
