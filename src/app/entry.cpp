// Launch-mode selection and the entry points of the non-desktop modes.
#include "app/entry.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/text/unicode.hpp"
#include "self_test/self_test.hpp"

namespace orvane::app {
namespace {

constexpr const char* kCliUsage =
    "Usage: orvane <command> [--json] [arguments]\n"
    "\n"
    "Talks to the running Orvane application.\n"
    "\n"
    "Commands:\n"
    "  connections   list saved connections\n"
    "  schema        show the schema of a connection\n"
    "  search        search database objects\n"
    "  query         run a read-only query\n"
    "  export        export query results\n"
    "  help          show this help\n"
    "\n"
    "Options:\n"
    "  --json        print results as JSON\n";

}  // namespace

std::int32_t run_mcp() {
  std::fputs("Orvane could not start its agent bridge: the MCP server is not available in this version.\n",
             stderr);
  return 1;
}

bool is_cli_command(std::string_view word) {
  static constexpr std::string_view kWords[] = {"connections", "schema", "search", "query",
                                                "export",      "help",   "--help", "-h"};
  for (std::string_view candidate : kWords)
    if (word == candidate) return true;
  return false;
}

std::int32_t run_cli(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kCliUsage, stdout);
    return 0;
  }
  std::fprintf(stderr,
               "Orvane could not run \"%s\": the command-line client is not available in this version.\n",
               std::string(command).c_str());
  return 1;
}

std::int32_t run_self_test() { return self_test::run(); }

LaunchMode choose_launch_mode(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return LaunchMode::desktop;
  std::string_view first(argv[1]);
  if (first == "mcp") return LaunchMode::mcp;
  if (text::is_valid_utf8(first) && is_cli_command(first)) return LaunchMode::cli;
  if (first == "--self-test") return LaunchMode::self_test;
  return LaunchMode::desktop;
}

}  // namespace orvane::app
