// How a launch's arguments set its state: the agent's background launch and
// the test-only automation switch, which must never turn on by accident.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/launch_state.hpp"

namespace orvane::app {
namespace {

TEST(LaunchState, FlagsCountOnlyAsExactArgumentsAfterTheProgramPath) {
  struct Case {
    std::vector<std::string> arguments;
    bool background;
    bool automation;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"orvane"}, false, false},
      {{"orvane", "--automation"}, false, true},
      {{"orvane", "query.sql", "--automation"}, false, true},
      {{"orvane", "--mcp-background", "--automation"}, true, true},
      {{"orvane", "--mcp-background"}, true, false},
      // The program path is not an argument, however it is named.
      {{"--automation"}, false, false},
      {{"--mcp-background"}, false, false},
      // Near misses are not the flag.
      {{"orvane", "--automation=1"}, false, false},
      {{"orvane", "--Automation"}, false, false},
      {{"orvane", "-automation"}, false, false},
      {{"orvane", "automation"}, false, false},
      {{"orvane", "--automation "}, false, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += "[" + argument + "]";
    const LaunchState state = LaunchState::from_args(c.arguments);
    EXPECT_EQ(state.background, c.background) << shown;
    EXPECT_EQ(state.automation, c.automation) << shown;
  }
}

}  // namespace
}  // namespace orvane::app
