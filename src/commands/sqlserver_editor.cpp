// The SQL Server editor's catalog commands, answered from the profile's
// catalog session (never an editor's own connection):
//   list_sqlserver_editor_completion  the names of one database to complete
//   list_sqlserver_editor_databases   the databases an editor may switch to
//
// Both, in order: the store gate -> the saved profile -> the engine
// ("sqlserver"; the completion also needs the engine's sqlCompletion
// capability) -> ensure_saved_profile -> the connection manager's read,
// which looks the catalog session up and checks its generation afterwards.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/engine_capabilities.hpp"
#include "contracts/sqlserver_editor.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::SqlServerEditorCompletion;
using contracts::SqlServerEditorDatabases;

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> read_profile(CommandContext& context,
                                                                                  std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto read = [&stores, profile_id]() -> Result<std::shared_ptr<const profiles::SavedProfile>> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    return std::make_shared<const profiles::SavedProfile>(std::move(*profile));
  };
  co_return co_await offload::blocking(std::move(read));
}

// The saved profile of a SQL Server engine, connected.
runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> connected_sqlserver_profile(
    CommandContext& context, std::string profile_id, bool needs_completion) {
  auto reading = read_profile(context, std::move(profile_id));
  auto profile = co_await std::move(reading);
  if (!profile) co_return profile;
  if ((*profile)->engine != "sqlserver") co_return fail(unsupported_engine());
  if (needs_completion) {
    const auto* capabilities = contracts::engine_capabilities((*profile)->engine);
    if (capabilities == nullptr || !capabilities->sql_completion) co_return fail(unsupported_engine());
  }
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto ensuring = manager.ensure_saved_profile(*profile);
  auto connected = co_await std::move(ensuring);
  if (!connected) co_return fail(std::move(connected).error());
  co_return profile;
}

runtime::Task<Result<SqlServerEditorCompletion>> list_sqlserver_editor_completion(CommandContext& context,
                                                                                  std::string profile_id,
                                                                                  std::optional<std::string> database) {
  auto opening = connected_sqlserver_profile(context, std::move(profile_id), true);
  auto profile = co_await std::move(opening);
  if (!profile) co_return fail(std::move(profile).error());
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto reading = manager.list_sqlserver_editor_completion(std::move(*profile), std::move(database));
  co_return co_await std::move(reading);
}

runtime::Task<Result<SqlServerEditorDatabases>> list_sqlserver_editor_databases(CommandContext& context,
                                                                                std::string profile_id) {
  auto opening = connected_sqlserver_profile(context, std::move(profile_id), false);
  auto profile = co_await std::move(opening);
  if (!profile) co_return fail(std::move(profile).error());
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto reading = manager.list_sqlserver_editor_databases(std::move(*profile));
  co_return co_await std::move(reading);
}

}  // namespace

void register_sqlserver_editor_commands(Registry& table) {
  table.async("list_sqlserver_editor_completion", metadata_failed(), list_sqlserver_editor_completion,
              Arg<std::string>{"profileId"}, Opt<std::string>{"database"});
  table.async("list_sqlserver_editor_databases", metadata_failed(), list_sqlserver_editor_databases,
              Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
