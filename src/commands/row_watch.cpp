// Commands: watch_row_versions, watch_probe.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_row_watch_commands(Registry&) {}

}  // namespace orvane::commands
