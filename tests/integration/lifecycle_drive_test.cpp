// Close and restart through the headless driver, and the driver's own ends:
// close_application and restart_application answer null, ask the shell to
// exit or restart, and the driver then runs the exit sequence and ends by
// itself while its input is still open; SIGTERM ends it the same way. In
// every case the local store's write-ahead log has been folded back (the
// exit sequence's checkpoint).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One orvane-drive process with a fresh home folder; its input stays open
// until the test closes it.
class Driver {
 public:
  explicit Driver(const fs::path& home) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry; ++entry) {
      std::string item(*entry);
      std::string key = item.substr(0, item.find('='));
      if (key == "HOME" || key == "XDG_DATA_HOME") continue;
      env_text.push_back(item);
    }
    env_text.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& item : env_text) envp.push_back(item.data());
    envp.push_back(nullptr);

    int to_child[2], from_child[2];
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string program = std::string(ORVANE_BINARY_DIR) + "/orvane-drive";
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~Driver() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    close(input_);
    input_ = -1;
  }
  void signal(int signal_number) { kill(pid_, signal_number); }

  // The next output line, or none at the limit or the end of output.
  std::optional<Json> next_line(Clock::duration limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        Json parsed = Json::parse(line, nullptr, false);
        lines_.push_back(parsed);
        return parsed;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd watch{output_, POLLIN, 0};
      if (poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // The line with this id, among those read so far or the next ones; all
  // lines read are kept in lines().
  std::optional<Json> reply(long id) {
    for (const Json& line : lines_) {
      if (line.contains("id") && line["id"] == id) return line;
    }
    while (auto line = next_line()) {
      if (line->contains("id") && (*line)["id"] == id) return line;
    }
    return std::nullopt;
  }
  const std::vector<Json>& lines() const { return lines_; }

  // The exit status, waiting at most `limit`; -1 when it is still running.
  int wait_exit(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string buffer_;
  std::vector<Json> lines_;
};

class LifecycleDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/orvane-lifecycle-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    home_ = name;
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path data_dir() const { return home_ / ".local/share/app.orvane.desktop"; }
  std::uintmax_t log_size() const {
    std::error_code error;
    auto size = fs::file_size(data_dir() / "orvane-metadata.sqlite3-wal", error);
    return error ? 0 : size;
  }
  bool has_shell_line(const Driver& driver, const Json& expected) const {
    for (const Json& line : driver.lines())
      if (line == expected) return true;
    return false;
  }

  fs::path home_;
};

TEST_F(LifecycleDriveTest, close_application_answers_null_and_the_driver_exits_0_after_the_exit_sequence) {
  Driver driver(home_);
  driver.send(R"({"id":1,"cmd":"get_app_data_dir","args":{}})");
  ASSERT_TRUE(driver.reply(1));
  driver.send(R"({"id":2,"cmd":"close_application","args":{}})");
  auto reply = driver.reply(2);
  ASSERT_TRUE(reply);
  EXPECT_TRUE((*reply)["ok"].is_null()) << reply->dump();
  EXPECT_TRUE(has_shell_line(driver, Json::parse(R"({"shell":"exit","code":0})")));
  // The input is still open: the driver ends because the shell was asked to.
  EXPECT_EQ(driver.wait_exit(10s), 0);
  EXPECT_EQ(log_size(), 0u);
}

TEST_F(LifecycleDriveTest, restart_application_answers_null_and_asks_the_shell_to_restart) {
  Driver driver(home_);
  driver.send(R"({"id":1,"cmd":"restart_application","args":{}})");
  auto reply = driver.reply(1);
  ASSERT_TRUE(reply);
  EXPECT_TRUE((*reply)["ok"].is_null()) << reply->dump();
  EXPECT_TRUE(has_shell_line(driver, Json::parse(R"({"shell":"restart"})")));
  EXPECT_EQ(driver.wait_exit(10s), 0);
}

TEST_F(LifecycleDriveTest, sigterm_runs_the_exit_sequence_and_ends_with_status_0) {
  Driver driver(home_);
  driver.send(R"({"id":1,"cmd":"get_app_data_dir","args":{}})");
  ASSERT_TRUE(driver.reply(1));
  driver.signal(SIGTERM);
  EXPECT_EQ(driver.wait_exit(10s), 0);
  EXPECT_TRUE(fs::exists(data_dir() / "orvane-metadata.sqlite3"));
  EXPECT_EQ(log_size(), 0u);
}

}  // namespace
