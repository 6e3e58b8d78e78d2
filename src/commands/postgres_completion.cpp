// Commands: list_postgres_completion.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_postgres_completion_commands(Registry&) {}

}  // namespace orvane::commands
