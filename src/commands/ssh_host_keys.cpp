// Confirming and forgetting SSH host keys.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_ssh_host_key_commands(Registry&) {}

}  // namespace orvane::commands
