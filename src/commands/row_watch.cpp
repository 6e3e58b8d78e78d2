// The grid's change watches:
//   watch_row_versions  the current versions of the PostgreSQL rows the grid
//                       shows, named by their key values
//   watch_probe         a change token for the profile's database
// Neither passes the store gate nor connects: the profile must be connected
// already (core/connections/row_watch.hpp).
#include <string>
#include <utility>
#include <vector>

#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "contracts/table_preview.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/row_watch.hpp"

namespace orvane::commands {
namespace {

CommandError watch_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."};
}

runtime::Task<Result<connections::WatchRowVersions>> watch_row_versions(
    CommandContext& context, std::string profile_id, std::string schema_name, std::string table_name,
    std::vector<contracts::TableRowIdentity> keys) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto watching = manager.watch_row_versions(std::move(profile_id), std::move(schema_name), std::move(table_name),
                                             std::move(keys));
  co_return co_await std::move(watching);
}

runtime::Task<Result<connections::WatchProbe>> watch_probe(CommandContext& context, std::string profile_id) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto probing = manager.watch_probe(std::move(profile_id));
  co_return co_await std::move(probing);
}

}  // namespace

void register_row_watch_commands(Registry& table) {
  table.async("watch_row_versions", watch_failed(), watch_row_versions, Arg<std::string>{"profileId"},
              Arg<std::string>{"schemaName"}, Arg<std::string>{"tableName"},
              Arg<std::vector<contracts::TableRowIdentity>>{"keys"});
  table.async("watch_probe", watch_failed(), watch_probe, Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
