// Connection tree and saved-profile commands: listing the tree, renaming and
// re-placing a profile, moving it, locking it and deleting it. Store work
// runs on the blocking pool; the runtime marking of the tree and the
// profile's live sessions belong to the connection manager. Renames and
// moves leave the profile's sessions alone; a lock change and a deletion
// close them.
//
// set_connection_lock, in order:
//   profile change lock -> SQLite editors settled -> flag stored
//   -> sessions reset -> tree read -> tree marked -> reply
//
// delete_connection_profile, in order:
//   profile change lock -> SQLite editors settled -> sessions reset
//   -> masking key name -> profile read -> sample file? -> row deleted
//   -> masking key forgotten -> sample file removed -> tree marked -> reply
// Sessions end before anything is read, so a delete that fails later still
// leaves the profile disconnected; the key and the file go only after the
// row is gone.
#include <filesystem>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/profile_leftovers.hpp"
#include "commands/registry.hpp"
#include "commands/tree_replies.hpp"
#include "contracts/profiles.hpp"
#include "core/agent_masking/mask_keys.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::ConnectionTree;

CommandError store_fault() { return profile_store_unavailable(); }

runtime::Task<Result<ConnectionTree>> list_connection_tree(CommandContext& context) {
  StoreTreeWork work = [](profiles::ProfileStore& store) { return store.list_tree(); };
  auto listing = store_change_tree(context.app, std::move(work));
  co_return co_await std::move(listing);
}

runtime::Task<Result<contracts::SavedProfileResult>> update_connection_profile_details(
    CommandContext& context, contracts::UpdateProfileDetailsRequest request) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  std::function<Result<profiles::ProfilePlacement>(profiles::ProfileStore&)> update =
      [&request](profiles::ProfileStore& store) { return store.update_profile_details(request); };
  auto updating = with_store<profiles::ProfilePlacement>(stores, std::move(update));
  auto placed = co_await std::move(updating);
  if (!placed) co_return fail(std::move(placed).error());

  StoreTreeWork list = [](profiles::ProfileStore& store) { return store.list_tree(); };
  auto listing = store_change_tree(context.app, std::move(list));
  auto tree = co_await std::move(listing);
  if (!tree) co_return fail(std::move(tree).error());
  // The profile may have gone between the update and the listing; the
  // update stays.
  const contracts::ConnectionProfileSummary* summary = find_profile(*tree, request.profile_id);
  if (summary == nullptr) co_return fail(profiles::profile_not_found());
  contracts::SavedProfileResult result;
  result.profile_id = request.profile_id;
  result.workspace_id = std::move(placed->workspace_id);
  result.environment_id = std::move(placed->environment_id);
  result.status = {summary->id, summary->state, summary->status_message};
  co_return result;
}

runtime::Task<Result<ConnectionTree>> move_connection_profile(CommandContext& context, std::string profile_id,
                                                              std::string workspace_id,
                                                              std::optional<std::string> environment_id) {
  StoreTreeWork move = [&profile_id, &workspace_id, &environment_id](profiles::ProfileStore& store) {
    return store.move_profile(profile_id, workspace_id, environment_id);
  };
  auto moving = store_change_tree(context.app, std::move(move));
  co_return co_await std::move(moving);
}

runtime::Task<Result<ConnectionTree>> set_connection_lock(CommandContext& context, std::string profile_id,
                                                          bool locked) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  // Held until the reply: no editor work on the profile starts meanwhile.
  auto change = co_await manager.lock_profile_change(profile_id);
  if (!change) co_return fail(std::move(change).error());
  auto settled = co_await manager.check_sqlite_profile_change(profile_id);
  if (!settled) co_return fail(std::move(settled).error());

  std::function<Result<std::string>(profiles::ProfileStore&)> store_flag =
      [&profile_id, locked](profiles::ProfileStore& store) -> Result<std::string> {
    auto profile = store.set_profile_locked(profile_id, locked);
    if (!profile) return fail(std::move(profile).error());
    return profile->id;
  };
  auto storing = with_store<std::string>(stores, std::move(store_flag));
  auto stored_id = co_await std::move(storing);
  if (!stored_id) co_return fail(std::move(stored_id).error());
  // Sessions opened under the old flag go, whether or not it changed.
  co_await manager.reset_profile_sessions(*stored_id);

  StoreTreeWork list = [](profiles::ProfileStore& store) { return store.list_tree(); };
  auto listing = store_change_tree(context.app, std::move(list));
  co_return co_await std::move(listing);
}

runtime::Task<Result<ConnectionTree>> delete_connection_profile(CommandContext& context, std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  std::shared_ptr<agent_masking::MaskKeys> keys = context.app.try_state<agent_masking::MaskKeys>();
  // Held until the reply: no SQL work on the profile starts meanwhile.
  auto change = co_await manager.lock_idle_profile_change(profile_id);
  if (!change) co_return fail(std::move(change).error());
  co_await manager.reset_profile_sessions(profile_id);

  // One blocking job for the store work, the key and the file: lambdas that
  // own objects with destructors are kept out of co_await expressions (g++
  // 12 destroys such temporaries twice).
  std::function<Result<ConnectionTree>(profiles::ProfileStore&)> remove =
      [&manager, &profile_id, &keys](profiles::ProfileStore& store) -> Result<ConnectionTree> {
    ProfileLeftovers leftovers;
    auto noted = note_profile_leftovers(store, manager, profile_id, leftovers);
    if (!noted) return fail(std::move(noted).error());
    auto tree = store.delete_profile(profile_id);
    if (!tree) return fail(std::move(tree).error());
    clear_profile_leftovers(store, manager, keys.get(), leftovers);
    return tree;
  };
  auto deleting = with_store<ConnectionTree>(stores, std::move(remove));
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return deleted;

  co_await manager.apply_runtime_states(*deleted);
  co_return deleted;
}

}  // namespace

void register_connection_profile_commands(Registry& table) {
  table.async("list_connection_tree", store_fault(), list_connection_tree);
  table.async("update_connection_profile_details", store_fault(), update_connection_profile_details,
              Arg<contracts::UpdateProfileDetailsRequest>{"request"});
  table.async("move_connection_profile", store_fault(), move_connection_profile, Arg<std::string>{"profileId"},
              Arg<std::string>{"workspaceId"}, Opt<std::string>{"environmentId"});
  table.async("set_connection_lock", store_fault(), set_connection_lock, Arg<std::string>{"profileId"},
              Arg<bool>{"locked"});
  table.async("delete_connection_profile", store_fault(), delete_connection_profile, Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
