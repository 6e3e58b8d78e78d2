// Workspaces and environments: creating, renaming and recolouring,
// reordering and deleting workspaces, and moving an environment to another
// workspace. Each command is one store method (one transaction) and answers
// with the marked connection tree. Only a deletion touches sessions.
//
// delete_workspace, one round:
//   profile ids -> change locks of all of them -> ids again
//     differ: release, next round
//   -> SQLite editors settled (each) -> sessions reset (each)
//   -> leftovers noted -> workspace deleted, while it still holds exactly
//      the locked profiles (otherwise nothing is deleted: next round)
//   -> masking keys forgotten, sample file removed -> tree marked -> reply
// The last check closes the gap between the second read and the deletion:
// a profile saved into the workspace meanwhile holds a session nobody
// closed, and is deleted only in a round that has locked and reset it.
#include "commands/command_groups.hpp"
#include "commands/profile_leftovers.hpp"
#include "commands/registry.hpp"
#include "commands/tree_replies.hpp"
#include "contracts/profiles.hpp"
#include "core/agent_masking/mask_keys.hpp"
#include "core/connections/connection_manager.hpp"

namespace orvane::commands {
namespace {

using contracts::ConnectionTree;
using contracts::WorkspaceMutationRequest;

runtime::Task<Result<ConnectionTree>> create_workspace(CommandContext& context, WorkspaceMutationRequest request) {
  StoreTreeWork create = [&request](profiles::ProfileStore& store) { return store.create_workspace(request); };
  auto creating = store_change_tree(context.app, std::move(create));
  co_return co_await std::move(creating);
}

runtime::Task<Result<ConnectionTree>> update_workspace(CommandContext& context, std::string workspace_id,
                                                       WorkspaceMutationRequest request) {
  StoreTreeWork update = [&workspace_id, &request](profiles::ProfileStore& store) {
    return store.update_workspace(workspace_id, request);
  };
  auto updating = store_change_tree(context.app, std::move(update));
  co_return co_await std::move(updating);
}

runtime::Task<Result<ConnectionTree>> reorder_workspaces(CommandContext& context,
                                                         std::vector<std::string> workspace_ids) {
  StoreTreeWork reorder = [&workspace_ids](profiles::ProfileStore& store) {
    return store.reorder_workspaces(workspace_ids);
  };
  auto reordering = store_change_tree(context.app, std::move(reorder));
  co_return co_await std::move(reordering);
}

runtime::Task<Result<ConnectionTree>> move_environment(CommandContext& context, std::string environment_id,
                                                       std::string workspace_id) {
  StoreTreeWork move = [&environment_id, &workspace_id](profiles::ProfileStore& store) {
    return store.move_environment(environment_id, workspace_id);
  };
  auto moving = store_change_tree(context.app, std::move(move));
  co_return co_await std::move(moving);
}

using ProfileIds = std::vector<std::string>;

runtime::Task<Result<ProfileIds>> read_profile_ids(profiles::ProfileStoreState& stores,
                                                   const std::string& workspace_id) {
  std::function<Result<ProfileIds>(profiles::ProfileStore&)> read = [&workspace_id](profiles::ProfileStore& store) {
    return store.profile_ids_for_workspace(workspace_id);
  };
  auto reading = with_store<ProfileIds>(stores, std::move(read));
  co_return co_await std::move(reading);
}

runtime::Task<Result<ConnectionTree>> delete_workspace(CommandContext& context, std::string workspace_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  std::shared_ptr<agent_masking::MaskKeys> keys = context.app.try_state<agent_masking::MaskKeys>();
  while (true) {
    auto first = co_await read_profile_ids(stores, workspace_id);
    if (!first) co_return fail(std::move(first).error());
    auto change = co_await manager.lock_profile_change(*first);
    if (!change) co_return fail(std::move(change).error());
    auto second = co_await read_profile_ids(stores, workspace_id);
    if (!second) co_return fail(std::move(second).error());
    if (*second != *first) continue;  // the guard is released with this round

    for (const std::string& profile_id : *first) {
      auto settled = co_await manager.check_sqlite_profile_change(profile_id);
      if (!settled) co_return fail(std::move(settled).error());
    }
    for (const std::string& profile_id : *first) co_await manager.reset_profile_sessions(profile_id);

    const ProfileIds& locked = *first;
    std::function<Result<std::optional<ConnectionTree>>(profiles::ProfileStore&)> remove =
        [&manager, &keys, &workspace_id, &locked](profiles::ProfileStore& store)
        -> Result<std::optional<ConnectionTree>> {
      ProfileLeftovers leftovers;
      // A profile that cannot be read leaves nothing noted; it goes with
      // the workspace all the same.
      for (const std::string& profile_id : locked) (void)note_profile_leftovers(store, manager, profile_id, leftovers);
      auto tree = store.delete_workspace_holding(workspace_id, locked);
      if (!tree) return fail(std::move(tree).error());
      if (*tree) clear_profile_leftovers(store, manager, keys.get(), leftovers);
      return tree;
    };
    auto deleting = with_store<std::optional<ConnectionTree>>(stores, std::move(remove));
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return fail(std::move(deleted).error());
    if (!*deleted) continue;  // its profiles changed since they were locked

    ConnectionTree tree = std::move(**deleted);
    co_await manager.apply_runtime_states(tree);
    co_return tree;
  }
}

}  // namespace

void register_workspace_commands(Registry& table) {
  const CommandError fault = profile_store_unavailable();
  table.async("create_workspace", fault, create_workspace, Arg<WorkspaceMutationRequest>{"request"});
  table.async("update_workspace", fault, update_workspace, Arg<std::string>{"workspaceId"},
              Arg<WorkspaceMutationRequest>{"request"});
  table.async("reorder_workspaces", fault, reorder_workspaces, Arg<std::vector<std::string>>{"workspaceIds"});
  table.async("delete_workspace", fault, delete_workspace, Arg<std::string>{"workspaceId"});
  table.async("move_environment", fault, move_environment, Arg<std::string>{"environmentId"},
              Arg<std::string>{"workspaceId"});
}

}  // namespace orvane::commands
