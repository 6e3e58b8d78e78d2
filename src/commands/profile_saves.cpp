// Saving connection profiles of every engine, connected on save.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_profile_save_commands(Registry&) {}

}  // namespace orvane::commands
