// The DuckDB and data-file commands: picking a file, testing and saving a
// DuckDB profile.
#include "commands/command_groups.hpp"

namespace orvane::commands {

void register_duckdb_file_commands(Registry&) {}

}  // namespace orvane::commands
