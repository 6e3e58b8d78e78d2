// Checks the test servers that scripts/test starts: each answers a query
// through its own command-line client on the host and port the environment
// names, as the named superuser with no password. The integration tests rely
// on exactly that, so a failure here points at the test set-up rather than at
// Orvane's own clients.
//
// Without the server's variables the tests skip, unless ORVANE_REQUIRE_SERVERS
// is 1 (as scripts/test sets it): then a missing server is a failure, so a
// broken set-up can never pass as "all skipped".
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct ServerAddress {
  std::string host;
  std::string port;
  std::string user;
};

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Reads PREFIX_HOST, PREFIX_PORT and PREFIX_USER; nothing if any is unset.
std::optional<ServerAddress> server_from_environment(const std::string& prefix) {
  auto host = environment_value(prefix + "_HOST");
  auto port = environment_value(prefix + "_PORT");
  auto user = environment_value(prefix + "_USER");
  if (!host || !port || !user) return std::nullopt;
  return ServerAddress{*host, *port, *user};
}

bool servers_required() { return environment_value("ORVANE_REQUIRE_SERVERS") == "1"; }

// Quotes a value for /bin/sh so that whatever the environment holds stays one
// argument and is never run as shell syntax.
std::string shell_quote(const std::string& value) {
  std::string quoted = "'";
  for (char character : value) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  quoted += "'";
  return quoted;
}

struct CommandResult {
  int exit_status = -1;  // -1 when the command did not exit normally
  std::string output;    // standard output and standard error together
};

// Runs a shell command with no input (a client must never wait for a
// password) and collects what it prints.
CommandResult run_command(const std::string& command) {
  CommandResult result;
  const std::string full_command = command + " </dev/null 2>&1";
  FILE* pipe = popen(full_command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

TEST(TestServers, PostgresAnswersSelectOneThroughPsql) {
  const auto server = server_from_environment("ORVANE_TEST_PG");
  if (!server) {
    if (servers_required()) FAIL() << "ORVANE_TEST_PG_HOST/_PORT/_USER are not set but ORVANE_REQUIRE_SERVERS=1";
    GTEST_SKIP() << "no PostgreSQL test server (ORVANE_TEST_PG_* unset)";
  }
  const CommandResult result = run_command(
      "PGCONNECT_TIMEOUT=10 psql -X -w -h " + shell_quote(server->host) + " -p " + shell_quote(server->port) +
      " -U " + shell_quote(server->user) + " -d postgres -Atc 'select 1'");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(trim_line_ends(result.output), "1");
}

TEST(TestServers, MariadbAnswersSelectOneThroughClient) {
  const auto server = server_from_environment("ORVANE_TEST_MARIADB");
  if (!server) {
    if (servers_required()) FAIL() << "ORVANE_TEST_MARIADB_HOST/_PORT/_USER are not set but ORVANE_REQUIRE_SERVERS=1";
    GTEST_SKIP() << "no MariaDB test server (ORVANE_TEST_MARIADB_* unset)";
  }
  const CommandResult result =
      run_command("mariadb --no-defaults --connect-timeout=10 --protocol=tcp -h " + shell_quote(server->host) +
                  " -P " + shell_quote(server->port) + " -u " + shell_quote(server->user) + " -N -e 'select 1'");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(trim_line_ends(result.output), "1");
}
