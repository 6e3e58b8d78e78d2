// Commands: the editor transaction manager commands.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_sql_transaction_commands(Registry&) {}

}  // namespace orvane::commands
