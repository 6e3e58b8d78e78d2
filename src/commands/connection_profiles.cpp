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


runtime::Task<Result<ConnectionTree>> list_connection_tree(CommandContext& context) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto tree = co_await offload::blocking([&stores]() -> Result<ConnectionTree> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return (*store)->list_tree();
  });
  if (!tree) co_return tree;
  co_await manager.apply_runtime_states(*tree);
  co_return tree;
}

runtime::Task<Result<ConnectionTree>> delete_connection_profile(CommandContext& context, std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  // Held until the reply: no SQL work on the profile starts meanwhile.
  auto change = co_await manager.lock_idle_profile_change(profile_id);
  if (!change) co_return fail(std::move(change).error());
  co_await manager.reset_profile_sessions(profile_id);
  // The agent masking key is looked up here once agent masking keeps keys
  // (a failed lookup counts as no key).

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

  co_await manager.apply_runtime_states(*deleted);
  co_return deleted;
}

}  // namespace

void register_connection_profile_commands(Registry& table) {
  table.async("list_connection_tree", store_fault(), list_connection_tree);
  table.async("delete_connection_profile", store_fault(), delete_connection_profile, Arg<std::string>{"profileId"});
}

}  // namespace orvane::commands
