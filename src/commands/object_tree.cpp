// The commands of the object tree and the editor schema list. Both read the
// saved profile, make sure it is connected, then ask the connection manager:
//
//   list_postgres_tables(profileId, refresh)   any engine -> PostgresCatalog
//   list_postgres_editor_schemas(profileId)    PostgreSQL only -> PostgresEditorSchemas
#include <memory>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/postgres_catalog.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

// The stored profile, read on the blocking pool (the store's calls block).
runtime::Task<Result<profiles::SavedProfile>> read_profile(profiles::ProfileStoreState& stores,
                                                           const std::string& profile_id) {
  co_return co_await offload::blocking([&stores, &profile_id]() -> Result<profiles::SavedProfile> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return (*store)->get_profile(profile_id);
  });
}

runtime::Task<Result<contracts::PostgresCatalog>> list_postgres_tables(CommandContext& context,
                                                                       std::string profile_id, bool refresh) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto profile = co_await read_profile(stores, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  auto shared = std::make_shared<const profiles::SavedProfile>(std::move(profile).value());
  auto connected = co_await manager.ensure_saved_profile(std::move(shared));
  if (!connected) co_return fail(std::move(connected).error());
  co_return co_await manager.list_postgres_tables(std::move(profile_id), refresh);
}

runtime::Task<Result<contracts::catalog::PostgresEditorSchemas>> list_postgres_editor_schemas(
    CommandContext& context, std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto profile = co_await read_profile(stores, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  if (profile->engine != "postgresql") {
    co_return fail(CommandError(CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."));
  }
  auto shared = std::make_shared<const profiles::SavedProfile>(std::move(profile).value());
  auto connected = co_await manager.ensure_saved_profile(std::move(shared));
  if (!connected) co_return fail(std::move(connected).error());
  co_return co_await manager.list_postgres_editor_schemas(std::move(profile_id));
}

}  // namespace

void register_object_tree_commands(Registry& table) {
  table.async("list_postgres_tables", profile_store_unavailable(), list_postgres_tables, Arg<std::string>{"profileId"},
              Arg<bool>{"refresh"});
  table.async("list_postgres_editor_schemas", profile_store_unavailable(), list_postgres_editor_schemas,
              Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
