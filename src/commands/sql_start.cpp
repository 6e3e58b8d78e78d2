// The commands of start_sql_query.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_sql_start_commands(Registry&) {}

}  // namespace orvane::commands
