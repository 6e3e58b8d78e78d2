// Saving and restoring each workspace's tabs.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_workspace_tab_state_commands(Registry&) {}

}  // namespace orvane::commands
