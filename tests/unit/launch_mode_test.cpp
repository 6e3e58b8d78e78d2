// Launch-mode selection: only the first argument counts, matched exactly.
#include <gtest/gtest.h>

#include "app/entry.hpp"

namespace orvane::app {
namespace {

LaunchMode mode_of(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  std::string program = "orvane";
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return choose_launch_mode(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(LaunchMode, FirstArgumentChoosesTheMode) {
  struct Case {
    std::vector<std::string> arguments;
    LaunchMode expected;
  };
  const std::vector<Case> cases = {
      {{}, LaunchMode::desktop},
      {{"mcp"}, LaunchMode::mcp},
      {{"mcp", "--verbose"}, LaunchMode::mcp},
      {{"MCP"}, LaunchMode::desktop},
      {{" mcp"}, LaunchMode::desktop},
      {{"mcp "}, LaunchMode::desktop},
      {{"/tmp/a.sql", "mcp"}, LaunchMode::desktop},
      {{"help"}, LaunchMode::cli},
      {{"--help"}, LaunchMode::cli},
      {{"-h"}, LaunchMode::cli},
      {{"HELP"}, LaunchMode::desktop},
      {{"connections", "--json"}, LaunchMode::cli},
      {{"--json"}, LaunchMode::desktop},
      {{"--self-test", "extra"}, LaunchMode::self_test},
      {{"x", "--self-test"}, LaunchMode::desktop},
      {{"--mcp-background"}, LaunchMode::desktop},
      {{"\xff\xfehelp"}, LaunchMode::desktop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of(c.arguments), c.expected) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
  }
}

}  // namespace
}  // namespace orvane::app
