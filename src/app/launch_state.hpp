// LaunchState: how this process was launched. A background launch
// ("--mcp-background" anywhere after the program path) is an agent's: the
// main window stays hidden until something asks to bring it forward.
//
// An automation launch ("--automation" anywhere after the program path) lets
// a WebDriver service (WebKitWebDriver) drive the main window: end-to-end
// tests only. Without the flag the web view never accepts automation,
// whatever the environment says.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::app {

inline constexpr const char* kAutomationFlag = "--automation";

struct LaunchState {
  bool background = false;
  bool automation = false;

  static LaunchState from_args(const std::vector<std::string>& arguments) {
    LaunchState state;
    if (!arguments.empty()) {
      state.background = std::find(arguments.begin() + 1, arguments.end(), "--mcp-background") != arguments.end();
      state.automation = std::find(arguments.begin() + 1, arguments.end(), kAutomationFlag) != arguments.end();
    }
    return state;
  }
};

}  // namespace orvane::app
