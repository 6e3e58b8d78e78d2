// Commands: preview_postgres_table, count_table_rows.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_table_preview_commands(Registry&) {}

}  // namespace orvane::commands
