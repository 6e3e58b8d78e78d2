// The commands of cancel_sql and ack_sql_query_batch.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_sql_run_control_commands(Registry&) {}

}  // namespace orvane::commands
