// Connecting the profiles marked for auto-connect.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_auto_connect_commands(Registry&) {}

}  // namespace orvane::commands
