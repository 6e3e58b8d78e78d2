// Commands: list_postgres_completion.
//
// The completion names of a connected profile for the SQL editor, on every
// engine that completes through it (PostgreSQL, MySQL, MariaDB and SQL
// Server; SQLite editors have a command of their own). The prelude: the
// local store, the saved profile, the engine check, connecting the profile
// (or reusing its session); then ConnectionManager::list_postgres_completion.
#include <memory>
#include <string>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/completion.hpp"
#include "contracts/engine_capabilities.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/postgres_completion.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

// The stored profile, read on the blocking pool (the store's calls block).
runtime::Task<Result<profiles::SavedProfile>> read_profile(profiles::ProfileStoreState& stores,
                                                           const std::string& profile_id) {
  auto read = [&stores, &profile_id]() -> Result<profiles::SavedProfile> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return (*store)->get_profile(profile_id);
  };
  co_return co_await offload::blocking(std::move(read));
}

runtime::Task<Result<contracts::PostgresCompletionSnapshot>> list_postgres_completion(CommandContext& context,
                                                                                      std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto reading = read_profile(stores, profile_id);
  auto profile = co_await std::move(reading);
  if (!profile) co_return fail(std::move(profile).error());
  // SQLite editors complete through their own command, although the
  // capability record allows completion for SQLite too.
  const auto* capabilities = contracts::engine_capabilities(profile->engine);
  if (profile->engine == "sqlite" || capabilities == nullptr || !capabilities->sql_completion)
    co_return fail(unsupported_engine());
  auto shared = std::make_shared<const profiles::SavedProfile>(std::move(profile).value());
  auto connecting = manager.ensure_saved_profile(std::move(shared));
  auto connected = co_await std::move(connecting);
  if (!connected) co_return fail(std::move(connected).error());
  auto listing = manager.list_postgres_completion(std::move(profile_id));
  co_return co_await std::move(listing);
}

}  // namespace

void register_postgres_completion_commands(Registry& table) {
  table.async("list_postgres_completion", contracts::catalog_metadata_failed(), list_postgres_completion,
              Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
