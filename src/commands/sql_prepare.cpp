// The commands of prepare_sql.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_sql_prepare_commands(Registry&) {}

}  // namespace orvane::commands
