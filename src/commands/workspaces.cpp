// Workspaces and environments.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_workspace_commands(Registry&) {}

}  // namespace orvane::commands
