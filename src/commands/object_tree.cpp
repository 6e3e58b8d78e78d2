// The commands of the object tree and editor schema lists.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_object_tree_commands(Registry&) {}

}  // namespace orvane::commands
