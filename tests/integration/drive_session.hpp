// An interactive orvane-drive for tests whose later calls need earlier
// answers (a resource id, say): send one call, wait for its answer, go on.
// Every line the driver writes is kept in order, so channel messages can be
// checked against the reply they belong to.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drive_support.hpp"

extern char** environ;

namespace orvane::testing {

class DriveSession {
 public:
  using Json = nlohmann::ordered_json;

  explicit DriveSession(const std::map<std::string, std::string>& env_overrides) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = spawn_drive(env_overrides, {"XDG_DATA_HOME"}, {to_child[0], from_child[1], -1}, {to_child[1], from_child[0]});
    if (pid_ < 0) throw std::runtime_error("cannot start orvane-drive");
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }

  ~DriveSession() { finish(); }

  // Sends a call and returns its answer line ({"id", "ok"} or {"id", "err"}).
  Json call(const std::string& cmd, const Json& args, std::chrono::seconds limit = std::chrono::seconds(30)) {
    long id = ++next_id_;
    Json request = {{"id", id}, {"cmd", cmd}, {"args", args}};
    std::string text = request.dump() + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return Json();
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      for (; seen < lines_.size(); ++seen)
        if (lines_[seen].contains("id") && lines_[seen]["id"] == id) return lines_[seen];
      if (!read_some(200)) break;
    }
    for (; seen < lines_.size(); ++seen)
      if (lines_[seen].contains("id") && lines_[seen]["id"] == id) return lines_[seen];
    ADD_FAILURE() << "no answer to " << cmd;
    return Json();
  }

  // Sends a call without waiting for its answer; its id.
  long send(const std::string& cmd, const Json& args) {
    long id = ++next_id_;
    Json request = {{"id", id}, {"cmd", cmd}, {"args", args}};
    std::string text = request.dump() + "\n";
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return id;
  }

  // Reads output until the channel has a message or `limit` passes.
  bool wait_for_channel(long channel_id, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (channel(channel_id).empty() && std::chrono::steady_clock::now() < deadline)
      if (!read_some(200)) break;
    return !channel(channel_id).empty();
  }

  // Writes one raw input line (a driver instruction that is not a call).
  void send_line(const Json& line) {
    std::string text = line.dump() + "\n";
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads output until `condition` holds or `limit` passes; whether it holds.
  template <class Condition>
  bool wait_until(Condition condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      if (!read_some(100)) break;
    return condition();
  }

  void signal(int number) { kill(pid_, number); }

  // Waits for the driver to end on its own (input still open); its wait
  // status, or none when `limit` passed (it is then killed).
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      read_some(50);
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        close(input_);
        close(output_);
        pid_ = -1;
        return status_;
      }
    }
    return std::nullopt;
  }

  // Every line the driver has written so far (replies, events, channel
  // messages), in order.
  const std::vector<Json>& lines() const { return lines_; }

  // Messages sent on a channel so far.
  std::vector<Json> channel(long channel_id) const {
    std::vector<Json> messages;
    for (const auto& line : lines_)
      if (line.contains("channel") && line["channel"] == channel_id) messages.push_back(line["message"]);
    return messages;
  }

  int finish() {
    if (pid_ <= 0) return status_;
    close(input_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && read_some(200)) {
    }
    close(output_);
    if (std::chrono::steady_clock::now() >= deadline) kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

 private:
  // Reads what is there; false at end of output.
  bool read_some(int wait_ms) {
    pollfd fd{output_, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return true;
    char buffer[4096];
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty()) lines_.push_back(Json::parse(line));
    }
    return true;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  int output_ = -1;
  long next_id_ = 0;
  std::string pending_;
  std::vector<Json> lines_;
};

}  // namespace orvane::testing
