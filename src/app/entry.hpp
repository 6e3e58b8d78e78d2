// Entry points of the launch modes. `main` looks at the first argument only
// and hands the whole process to one of them.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::app {

// The stdio bridge that agent clients start ("mcp").
std::int32_t run_mcp();
// True exactly for the command-line client's words.
bool is_cli_command(std::string_view first_argument);
// The command-line client; reads the process arguments itself.
std::int32_t run_cli(int argc, char** argv);
// "--self-test": 0 when every probe passed, 1 otherwise.
std::int32_t run_self_test();

// The launch mode chosen by the first argument (raw bytes).
enum class LaunchMode { mcp, cli, self_test, desktop };
LaunchMode choose_launch_mode(int argc, char** argv);

}  // namespace orvane::app
