// LaunchState: how this process was launched. A background launch
// ("--mcp-background" anywhere after the program path) is an agent's: the
// main window stays hidden until something asks to bring it forward.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::app {

struct LaunchState {
  bool background = false;

  static LaunchState from_args(const std::vector<std::string>& arguments) {
    LaunchState state;
    if (!arguments.empty())
      state.background = std::find(arguments.begin() + 1, arguments.end(), "--mcp-background") != arguments.end();
    return state;
  }
};

}  // namespace orvane::app
