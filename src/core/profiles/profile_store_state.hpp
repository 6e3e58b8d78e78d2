// ProfileStoreState: the managed state through which commands reach the
// local store.
//
// The store opens on a start-up thread of its own; its result (the store or
// the error that prevented it) lands once in the start-up slot, which readers
// wait on. Two later events change what readers get:
//
//   start-up slot set --deferred check finds damage--> INTEGRITY FAILED
//       [verify_deferred_integrity]   get() -> database_corrupt
//   start-up failed or INTEGRITY FAILED --fresh store installed--> REPLACED
//       [install_recovered]           get() -> the replacement store
//
// Both are one-way for the rest of the run.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "core/profiles/profile_store.hpp"
#include "core/result.hpp"
#include "core/runtime/gate.hpp"

namespace orvane::profiles {

// What the start-up thread delivers.
using StoreOpening = Result<std::unique_ptr<ProfileStore>>;

class ProfileStoreState {
 public:
  // The state with its start-up slot still empty, and the opener the start-up
  // thread fills it with. An opener dropped unused fills it with
  // profile_store_unavailable, so no reader waits for ever.
  static std::pair<std::shared_ptr<ProfileStoreState>, GateOpener<StoreOpening>> opening();

  ProfileStoreState(const ProfileStoreState&) = delete;
  ProfileStoreState& operator=(const ProfileStoreState&) = delete;

  // The store to use, blocking until the start-up result exists: the
  // replacement store when one is installed; database_corrupt once the
  // deferred check failed; else the start-up store or a copy of its error.
  Result<ProfileStore*> get();

  // Takes over a freshly opened store after a reset. Accepted only when the
  // start-up open failed or the deferred check failed, and only once;
  // otherwise the offered store is closed and secure_storage_reset_refused is
  // returned.
  Status<> install_recovered(std::unique_ptr<ProfileStore> store);

  // Runs the cipher integrity check that the start-up open left out. True
  // when it failed: from then on get() refuses, and the damaged file has been
  // closed without folding its log into it (nothing is deleted). False when
  // the store is sound or there is nothing to check.
  bool verify_deferred_integrity();

  // The store to checkpoint at exit, without waiting: the replacement store
  // when one is installed; else the start-up store when the start-up slot is
  // already set with one and the deferred check has not failed; else null
  // (still opening, failed to open, or failed its check).
  ProfileStore* store_if_open_now();

 private:
  ProfileStoreState() = default;

  std::shared_ptr<Gate<StoreOpening>> startup_ = std::make_shared<Gate<StoreOpening>>();
  std::mutex replacement_mutex_;
  std::unique_ptr<ProfileStore> replacement_;
  std::atomic<bool> integrity_failed_{false};
};

}  // namespace orvane::profiles
