// The commands of SQLite editor completion and the SQL Server editor database.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_editor_catalog_commands(Registry&) {}

}  // namespace orvane::commands
