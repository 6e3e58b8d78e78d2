// A private desktop Secret Service for one test: a session bus of its own
// (dbus-run-session) with gnome-keyring-daemon on it, started with a
// non-empty password so that its "login" collection (the default one)
// exists and is unlocked, its files under the given home folder. Tests that
// store the local store's key use one each, so tests running side by side
// never read or replace each other's key item (scripts/test's shared keyring
// holds one item per address for every test at once).
//
// The session ends when the object goes: its standard input closes, the bus
// stops, and the keyring daemon ends with its bus.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

extern char** environ;

namespace orvane::testing {

class TestKeyring {
 public:
  // Starts the session; address() is empty when it could not start (the
  // tools are missing, or it gave no address within 20 seconds).
  explicit TestKeyring(const std::filesystem::path& home) {
    std::error_code ignored;
    std::filesystem::create_directories(home, ignored);
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    const std::string script =
        "printf %s orvane-test-keyring | HOME=\"$1\" gnome-keyring-daemon --unlock --components=secrets "
        ">/dev/null || exit 1\n"
        // The daemon takes its bus name after it has returned; a client
        // asking earlier would have the bus start a second, locked keyring.
        "for tick in $(seq 1 100); do\n"
        "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' "
        "&& break\n"
        "  sleep 0.1\n"
        "done\n"
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"\n"
        "exec cat >/dev/null\n";
    std::string home_text = home.string();
    // In a process group of its own, so a stuck session can be stopped whole.
    const char* argv[] = {"dbus-run-session", "--", "bash", "-c", script.c_str(), "keyring", home_text.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawnp(&pid_, "dbus-run-session", &actions, &attributes, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    if (pid_ < 0) {
      ::close(from_child[0]);
      return;
    }

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char byte = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{from_child[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      if (::read(from_child[0], &byte, 1) != 1) break;
      if (byte == '\n') {
        address_ = line;
        break;
      }
      line.push_back(byte);
    }
    ::close(from_child[0]);
  }

  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  ~TestKeyring() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    // The session ends on its own once its input closes; a stuck one is
    // stopped after 10 seconds.
    for (int tick = 0; tick < 100; ++tick) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(100 * 1000);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // The bus address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string address_;
};

}  // namespace orvane::testing
