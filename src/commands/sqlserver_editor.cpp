// Commands: list_sqlserver_editor_completion, list_sqlserver_editor_databases.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_sqlserver_editor_commands(Registry&) {}

}  // namespace orvane::commands
