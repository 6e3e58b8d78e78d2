// The local release service for tests: makes a test certificate authority and
// a server certificate for 127.0.0.1 with the openssl tool, starts
// release_server.py on a free port serving a temporary folder, and stops it
// when the fixture ends. The environment a client needs to reach it is in
// env(): the base address and the test trust anchor.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::testing {

class ReleaseServer {
 public:
  ReleaseServer() {
    char pattern[] = "/tmp/orvane-release-server-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    std::filesystem::create_directories(root());
    make_certificates();
    start();
  }
  ~ReleaseServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path root() const { return dir_ / "root"; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void put(const std::string& relative, const std::string& bytes) const {
    auto path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The raw request paths seen so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_ / "requests.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  std::map<std::string, std::string> env() const {
    return {{"ORVANE_RELEASE_BASE_URL", base()}, {"ORVANE_RELEASE_CA_FILE", ca_file()}};
  }

 private:
  void run(const std::string& command) const {
    std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  void make_certificates() const {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Orvane Test CA'");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1'");
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n";
    run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf");
  }

  void start() {
    std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "release_server.py";
    std::string python = "python3";
    std::vector<std::string> args = {python,   script.string(), "--root", root().string(),
                                     "--cert", (dir_ / "server.pem").string(), "--key",
                                     (dir_ / "server.key").string(), "--log", (dir_ / "requests.log").string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the release server");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char ch = 0;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the release server did not start");
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvane::testing
