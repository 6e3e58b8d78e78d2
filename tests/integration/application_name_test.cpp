// The shortened application name that Orvane compares sessions with is the
// one the PostgreSQL test server really keeps: psql announces each name and
// the server's own pg_stat_activity row is read back. Long ASCII names,
// multi-byte names cut inside a character, and control characters.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/connection_security/connection_settings.hpp"
#include "drive_support.hpp"

namespace {

using orvane::testing::environment_value;

std::string shell_quote(const std::string& value) {
  std::string quoted = "'";
  for (char character : value) {
    if (character == '\'')
      quoted += "'\\''";
    else
      quoted += character;
  }
  return quoted + "'";
}

// Standard output of a shell command without input; standard error dropped
// (the server's truncation notices).
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = popen((command + " </dev/null 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[512];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(ApplicationNameOnServer, kept_form_matches_what_postgres_shows) {
  const auto host = environment_value("ORVANE_TEST_PG_HOST");
  const auto port = environment_value("ORVANE_TEST_PG_PORT");
  const auto user = environment_value("ORVANE_TEST_PG_USER");
  ORVANE_REQUIRE_POSTGRES(host && port && user);
  std::string accented;
  for (int count = 0; count < 40; ++count) accented += "\u00e9";
  const std::string names[] = {
      "Orvane",
      std::string(70, 'a'),
      accented,
      "x" + accented,
      "Tab\there \u00e4 \u4e2d\u6587",
      "quote ' and \" and $1",
  };
  for (const std::string& name : names) {
    const auto shown = output_of(
        "PGAPPNAME=" + shell_quote(name) + " PGCONNECT_TIMEOUT=10 psql -X -w -h " + shell_quote(*host) + " -p " +
        shell_quote(*port) + " -U " + shell_quote(*user) +
        " -d postgres -Atc 'select application_name from pg_stat_activity where pid = pg_backend_pid()'");
    ASSERT_TRUE(shown) << name;
    EXPECT_EQ(*shown, orvane::connection_settings::kept_application_name(name)) << name;
  }
}

}  // namespace
