// The connection form's lookups: local servers, clipboard URLs, SQLite files, SSH config hosts.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_connection_form_commands(Registry&) {}

}  // namespace orvane::commands
