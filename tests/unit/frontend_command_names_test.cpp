// The front end calls the back end by command name; the names it knows are
// listed in its typed bridge (frontend/src/bridge/commands.ts). Every one of
// them must be a command of the table, so that a renamed or removed command
// fails here rather than as "Command … not found" in the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {
namespace {

std::filesystem::path frontend_commands_file() {
  // This source lies in tests/unit/ of the repository.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "frontend" / "src" / "bridge" /
         "commands.ts";
}

std::vector<std::string> frontend_command_names(const std::string& text) {
  const std::string begin = "// BEGIN COMMAND NAMES";
  const std::string end = "// END COMMAND NAMES";
  auto from = text.find(begin);
  auto to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  std::string block = text.substr(from + begin.size(), to - from - begin.size());
  std::vector<std::string> names;
  const std::regex quoted("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), quoted); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

TEST(FrontendCommandNames, EveryNameTheFrontEndCallsIsInTheCommandTable) {
  std::ifstream file(frontend_commands_file());
  ASSERT_TRUE(file) << "cannot read " << frontend_commands_file();
  std::stringstream text;
  text << file.rdbuf();
  auto names = frontend_command_names(text.str());
  ASSERT_FALSE(names.empty()) << "no command names between the markers of " << frontend_commands_file();
  for (const auto& name : names) {
    EXPECT_NE(command_registry().find(name), nullptr) << "the front end calls \"" << name << "\", which the table lacks";
  }
}

}  // namespace
}  // namespace orvane::commands
