// Loading, updating and resetting the settings record.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_settings_commands(Registry&) {}

}  // namespace orvane::commands
