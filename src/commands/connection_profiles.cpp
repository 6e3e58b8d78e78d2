// Connection tree and saved-profile commands: listing the tree and deleting
// a profile. Store work runs on the blocking pool; the runtime marking of the
// tree and the profile's live sessions belong to the connection manager.
//
// delete_connection_profile, in order:
//   profile change lock -> SQLite editors settled -> sessions reset
//   -> masking key name -> profile read -> sample file? -> row deleted
//   -> masking key forgotten -> sample file removed -> tree marked -> reply
// Sessions end before anything is read, so a delete that fails later still
// leaves the profile disconnected; the key and the file go only after the
// row is gone.
#include <filesystem>
#include <system_error>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::ConnectionTree;

CommandError store_fault() { return profile_store_unavailable(); }

// LEAST FORM of ConnectionManager::apply_runtime_states: this build keeps no
// live sessions yet, so every profile stays as listed ("offline", no
// message). The live-session registries mark the tree here when they join.
void apply_runtime_states(connections::ConnectionManager&, ConnectionTree&) {}

// LEAST FORM of ConnectionManager::lock_profile_change: refuses while the
// application is preparing to close or install an update. The per-profile
// change lock joins with the shutdown state's profile locks.
Status<> lock_profile_change(connections::ConnectionManager& manager, std::string_view) {
  if (manager.shutdown_state().phase() != shutdown::Phase::running) {
    return fail(CommandError(CommandErrorCode::sql_transaction_invalid_state,
                             "Orvane is preparing to close or install an update. New SQL work is paused."));
  }
  return ok();
}

runtime::Task<Result<ConnectionTree>> list_connection_tree(CommandContext& context) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto tree = co_await offload::blocking([&stores]() -> Result<ConnectionTree> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return (*store)->list_tree();
  });
  if (!tree) co_return tree;
  apply_runtime_states(manager, *tree);
  co_return tree;
}

runtime::Task<Result<ConnectionTree>> delete_connection_profile(CommandContext& context, std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  if (auto locked = lock_profile_change(manager, profile_id); !locked) co_return fail(std::move(locked).error());
  // The profile's SQLite editors, jobs and live sessions end here once the
  // connection manager keeps them; the agent masking key is looked up here
  // once agent masking keeps keys (a failed lookup counts as no key).

  // One blocking job for the store work and the file: lambdas that own
  // objects with destructors are kept out of co_await expressions (g++ 12
  // destroys such temporaries twice).
  auto deleted = co_await offload::blocking([&stores, &manager, &profile_id]() -> Result<ConnectionTree> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    std::optional<std::filesystem::path> sample_file;
    if (manager.is_sample_database(profile->database_name)) sample_file = profile->database_name;
    auto tree = (*store)->delete_profile(profile_id);
    if (!tree) return fail(std::move(tree).error());
    // The sample database goes only once its row is gone; a file that is
    // already missing is no failure.
    if (sample_file) {
      std::error_code ignored;
      std::filesystem::remove(*sample_file, ignored);
    }
    return tree;
  });
  if (!deleted) co_return deleted;

  apply_runtime_states(manager, *deleted);
  co_return deleted;
}

}  // namespace

void register_connection_profile_commands(Registry& table) {
  table.async("list_connection_tree", store_fault(), list_connection_tree);
  table.async("delete_connection_profile", store_fault(), delete_connection_profile, Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
