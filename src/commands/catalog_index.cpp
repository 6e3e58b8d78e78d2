// The commands of the PostgreSQL catalog index.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {

void register_catalog_index_commands(Registry&) {}

}  // namespace orvane::commands
