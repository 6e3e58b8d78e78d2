// The single-instance hand-over's decisions that need no display or bus:
// which second launches must leave the running window alone, and how the
// process's own argument list is read back from the kernel's block.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/window/single_instance.hpp"

namespace orvane::app::window {
namespace {

using Arguments = std::vector<std::string>;

TEST(SingleInstance, OnlyAgentLaunchesAreIgnored) {
  struct Case {
    Arguments arguments;
    bool agent;
  };
  const Case cases[] = {
      // An agent client starting its bridge, or the application in the
      // background for it.
      {{"orvane", "mcp"}, true},
      {{"orvane", "mcp", "--stdio"}, true},
      {{"orvane", "--mcp-background"}, true},
      {{"orvane", "/tmp/a.sql", "--mcp-background"}, true},
      // A user's launch: with nothing, with files, or with words that only
      // look like the agent's.
      {{"orvane"}, false},
      {{}, false},
      {{"orvane", "/tmp/a.sql"}, false},
      {{"orvane", "/tmp/a.sql", "mcp"}, false},
      {{"orvane", "--mcp-background=1"}, false},
      {{"orvane", "--MCP-BACKGROUND"}, false},
      {{"orvane", "MCP"}, false},
      // The program path itself never counts.
      {{"--mcp-background"}, false},
      {{"mcp"}, false},
  };
  for (const auto& [arguments, agent] : cases) {
    std::string shown;
    for (const auto& argument : arguments) shown += "[" + argument + "]";
    EXPECT_EQ(is_agent_launch(arguments), agent) << shown;
  }
}

TEST(SingleInstance, ArgumentBlockSplitsAtEveryNul) {
  using namespace std::string_view_literals;
  EXPECT_EQ(split_argument_block("orvane\0"sv), (Arguments{"orvane"}));
  EXPECT_EQ(split_argument_block("/opt/orvane\0--mcp-background\0a b.sql\0"sv),
            (Arguments{"/opt/orvane", "--mcp-background", "a b.sql"}));
  // An empty argument is an argument, not a separator to skip.
  EXPECT_EQ(split_argument_block("orvane\0\0x\0"sv), (Arguments{"orvane", "", "x"}));
  // A block that lost its final NUL keeps its last argument.
  EXPECT_EQ(split_argument_block("orvane\0last"sv), (Arguments{"orvane", "last"}));
  EXPECT_TRUE(split_argument_block(""sv).empty());
}

TEST(SingleInstance, ProcessArgumentsStartWithTheProgramPath) {
  Arguments arguments = process_arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments.front().find("orvane_window_tests"), std::string::npos) << arguments.front();
}

}  // namespace
}  // namespace orvane::app::window
