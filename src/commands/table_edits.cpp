// Commands: apply_table_edits.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_table_edit_commands(Registry&) {}

}  // namespace orvane::commands
