// Connecting and disconnecting one saved profile on demand. The connection
// work is the connection manager's; these commands read the profile from the
// local store, hand it over and answer with the profile's status.
//
// connect_saved_profile:    store gate -> profile read -> ensure_saved_profile
// disconnect_saved_profile: profile change lock -> store gate -> profile read
//                           -> SQLite editors settled -> disconnect
// The disconnect's change lock is held until the reply is built, so no SQL
// work on the profile starts in between; a refusal before the disconnect
// resets nothing.
#include <memory>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::ProfileConnectionStatus;

// The stored profile, read on the blocking pool (the store's calls block).
runtime::Task<Result<profiles::SavedProfile>> read_profile(profiles::ProfileStoreState& stores,
                                                           const std::string& profile_id) {
  co_return co_await offload::blocking([&stores, &profile_id]() -> Result<profiles::SavedProfile> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return (*store)->get_profile(profile_id);
  });
}

runtime::Task<Result<ProfileConnectionStatus>> connect_saved_profile(CommandContext& context,
                                                                      std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto profile = co_await read_profile(stores, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  auto shared = std::make_shared<const profiles::SavedProfile>(std::move(profile).value());
  co_return co_await manager.ensure_saved_profile(std::move(shared));
}

runtime::Task<Result<ProfileConnectionStatus>> disconnect_saved_profile(CommandContext& context,
                                                                         std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto change = co_await manager.lock_profile_change(profile_id);
  if (!change) co_return fail(std::move(change).error());
  // Only proves the profile is still stored: a deleted profile cannot be
  // disconnected here, whatever is still registered for it.
  auto profile = co_await read_profile(stores, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  auto settled = co_await manager.check_sqlite_profile_change(profile_id);
  if (!settled) co_return fail(std::move(settled).error());
  co_return co_await manager.disconnect_saved_profile(profile_id);
}

}  // namespace

void register_profile_connection_commands(Registry& table) {
  table.async("connect_saved_profile", profile_store_unavailable(), connect_saved_profile,
              Arg<std::string>{"profileId"});
  table.async("disconnect_saved_profile", profile_store_unavailable(), disconnect_saved_profile,
              Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
