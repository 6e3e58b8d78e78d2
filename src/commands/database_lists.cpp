// Listing the databases of a server for the connection form.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_database_list_commands(Registry&) {}

}  // namespace orvane::commands
