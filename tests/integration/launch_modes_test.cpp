// The executable's launch modes as a user starts them: the self-test line,
// the client's usage, and the modes that are not available yet failing with
// one clear line on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome run_orvane(const std::string& arguments) {
  std::string err_path = fmt::format("/tmp/orvane-launch-{}.err", ::getpid());
  std::string command = fmt::format("{}/orvane {} 2>{} </dev/null", ORVANE_BINARY_DIR, arguments, err_path);
  Outcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[512];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, got);
  int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_path);
  outcome.err.assign(std::istreambuf_iterator<char>(err), {});
  std::filesystem::remove(err_path);
  return outcome;
}

TEST(LaunchModes, SelfTestPrintsOneLineAndPasses) {
  for (const char* arguments : {"--self-test", "--self-test --whatever"}) {
    Outcome outcome = run_orvane(arguments);
    EXPECT_EQ(outcome.status, 0) << arguments;
    EXPECT_EQ(outcome.out, "orvane self-test ok 1.0.0 x86_64\n") << arguments;
    EXPECT_EQ(outcome.err, "") << arguments;
  }
}

TEST(LaunchModes, ClientHelpPrintsUsage) {
  for (const char* arguments : {"help", "--help", "-h"}) {
    Outcome outcome = run_orvane(arguments);
    EXPECT_EQ(outcome.status, 0) << arguments;
    EXPECT_EQ(outcome.out.rfind("Usage: orvane", 0), 0u) << arguments;
  }
}

TEST(LaunchModes, UnavailableModesFailWithOneLine) {
  for (const char* arguments : {"mcp", "mcp --extra", "query --json 'select 1'", "connections"}) {
    Outcome outcome = run_orvane(arguments);
    EXPECT_EQ(outcome.status, 1) << arguments;
    EXPECT_EQ(outcome.out, "") << arguments;
    ASSERT_FALSE(outcome.err.empty()) << arguments;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << arguments;
    EXPECT_EQ(outcome.err.rfind("Orvane could not", 0), 0u) << arguments;
  }
}

}  // namespace
