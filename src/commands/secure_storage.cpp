// Secure-storage commands: the status of the store key's life cycle, moving
// the key into the desktop's Secret Service, and starting fresh when the
// local store can no longer be unlocked or read. None takes arguments; each
// answers the status as "bootstrap", "secured" or "unavailable".
//
// Each runs its whole work as one job of the store lane, so it never overlaps
// other local-store work of commands; the manager's calls block (the
// life-cycle gate, the Secret Service over D-Bus) and so stay on the pool.
//
// reset_secure_storage, in order:
//   start-up opening ended -> manager reset -> fresh store opened, fully
//   verified -> installed as the replacement store -> trusted SSH host keys
//   reloaded -> status
// The first failure is the answer.
#include <string>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/ssh_tunnel/host_keys.hpp"

namespace orvane::commands {
namespace {

using profiles::ProfileStoreState;
using profiles::SecureStorageManager;
using profiles::SecureStorageStatus;

std::string status_text(SecureStorageStatus status) {
  return std::string(profiles::secure_storage_status_name(status));
}

CommandError activation_fault() {
  return {CommandErrorCode::secure_storage_activation_failed,
          "Orvane could not secure saved connections in the system keychain."};
}

CommandError reset_fault() {
  return {CommandErrorCode::secure_storage_reset_failed,
          "Orvane could not set the locked local data aside. Nothing was deleted."};
}

runtime::Task<Result<std::string>> get_secure_storage_status(CommandContext& context) {
  auto& manager = context.app.state<SecureStorageManager>();
  co_return co_await offload::store([&manager]() -> Result<std::string> { return status_text(manager.status()); });
}

runtime::Task<Result<std::string>> activate_secure_storage(CommandContext& context) {
  auto& stores = context.app.state<ProfileStoreState>();
  auto& manager = context.app.state<SecureStorageManager>();
  co_return co_await offload::store([&stores, &manager]() -> Result<std::string> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto has_profiles = (*store)->has_saved_profiles();
    if (!has_profiles) return fail(std::move(has_profiles).error());
    auto activated = manager.activate(*has_profiles);
    if (!activated) return fail(std::move(activated).error());
    return status_text(*activated);
  });
}

runtime::Task<Result<std::string>> reset_secure_storage(CommandContext& context) {
  auto& stores = context.app.state<ProfileStoreState>();
  auto& manager = context.app.state<SecureStorageManager>();
  co_return co_await offload::store([&stores, &manager]() -> Result<std::string> {
    // The start-up opening must have ended first: run after a reset, it
    // would open the fresh store itself with the new key, and the fresh
    // store opened here would then be refused as a replacement. Its result
    // does not matter here (get() answers once it exists).
    (void)stores.get();
    auto reset = manager.reset();
    if (!reset) return fail(std::move(reset).error());
    auto fresh = manager.open_profile_store(manager.store_path());
    if (!fresh) return fail(std::move(fresh).error());
    if (auto installed = stores.install_recovered(std::move(*fresh)); !installed) {
      return fail(std::move(installed).error());
    }
    // The trusted SSH host keys of the store now current.
    if (auto current = stores.get()) ssh_tunnel::host_key_registry().load_trusted(**current);
    return status_text(*reset);
  });
}

}  // namespace

void register_secure_storage_commands(Registry& table) {
  table.async("get_secure_storage_status", profile_store_unavailable(), get_secure_storage_status);
  table.async("activate_secure_storage", activation_fault(), activate_secure_storage);
  table.async("reset_secure_storage", reset_fault(), reset_secure_storage);
}

}  // namespace orvane::commands
