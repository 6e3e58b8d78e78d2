// The start-up slot, the replacement slot and the deferred integrity check.
#include "core/profiles/profile_store_state.hpp"

namespace orvane::profiles {
namespace {

CommandError reset_refused() {
  return {CommandErrorCode::secure_storage_reset_refused, std::string(messages::secure_storage_reset_refused)};
}

}  // namespace

std::pair<std::shared_ptr<ProfileStoreState>, GateOpener<StoreOpening>> ProfileStoreState::opening() {
  std::shared_ptr<ProfileStoreState> state(new ProfileStoreState());
  GateOpener<StoreOpening> opener(state->startup_, [] { return StoreOpening(fail(profile_store_unavailable())); });
  return {std::move(state), std::move(opener)};
}

Result<ProfileStore*> ProfileStoreState::get() {
  {
    std::lock_guard lock(replacement_mutex_);
    if (replacement_) return replacement_.get();
  }
  if (integrity_failed_.load()) return fail(database_corrupt());
  StoreOpening& opened = startup_->wait();
  if (!opened) return fail(opened.error());
  return opened->get();
}

Status<> ProfileStoreState::install_recovered(std::unique_ptr<ProfileStore> store) {
  StoreOpening& opened = startup_->wait();
  // `store` is closed on every refusal when it goes out of scope.
  if (opened && !integrity_failed_.load()) return fail(reset_refused());
  std::lock_guard lock(replacement_mutex_);
  if (replacement_) return fail(reset_refused());
  replacement_ = std::move(store);
  return ok();
}

ProfileStore* ProfileStoreState::store_if_open_now() {
  {
    std::lock_guard lock(replacement_mutex_);
    if (replacement_) return replacement_.get();
  }
  if (integrity_failed_.load() || !startup_->is_open()) return nullptr;
  StoreOpening& opened = startup_->wait();  // open, so this does not wait
  if (!opened) return nullptr;
  return opened->get();
}

bool ProfileStoreState::verify_deferred_integrity() {
  StoreOpening& opened = startup_->wait();
  if (!opened) return false;
  {
    std::lock_guard lock(replacement_mutex_);
    if (replacement_) return false;
  }
  ProfileStore& store = **opened;

  {
    auto guard = store.lock();
    // A poisoned lock counts as a failed check: the store cannot be trusted.
    if (guard && check_cipher_integrity(guard->connection())) return false;
  }

  // Set between the check and the swap, so no get() hands the damaged store
  // out once the check has failed.
  integrity_failed_.store(true);
  if (auto guard = store.lock()) store.retire_damaged_file(*guard);
  return true;
}

}  // namespace orvane::profiles
