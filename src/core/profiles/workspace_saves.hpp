// Workspace tab-state saves as the exit sequence sees them: the process-wide
// latest-save-wins slots, of which the exit only reads how many saves are
// still being written.
//
// This is their first form: a count of saves in flight and the exit's wait
// for it to reach zero. The slots themselves (a later save replacing a
// queued one of the same workspace) join with the tab-state subsystem, whose
// saves hold a PendingSave while they write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "core/runtime/task.hpp"

namespace orvane::profiles {

class LatestSaves {
 public:
  // Marks one save as in flight until it is destroyed.
  class [[nodiscard]] PendingSave {
   public:
    explicit PendingSave(LatestSaves& saves) : saves_(&saves) { saves_->pending_.fetch_add(1); }
    PendingSave(PendingSave&& other) noexcept : saves_(other.saves_) { other.saves_ = nullptr; }
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;
    PendingSave& operator=(PendingSave&&) = delete;
    ~PendingSave() {
      if (saves_) saves_->pending_.fetch_sub(1);
    }

   private:
    LatestSaves* saves_;
  };

  PendingSave begin() { return PendingSave(*this); }
  std::size_t pending() const { return pending_.load(); }

  // Waits until nothing is pending, testing every 5 milliseconds, for at
  // most `limit`; whether it settled. Holds no lock while it waits.
  runtime::Task<bool> settled(std::chrono::steady_clock::duration limit) const;

 private:
  std::atomic<std::size_t> pending_{0};
};

// The process-wide slots.
inline LatestSaves WORKSPACE_SAVES;

}  // namespace orvane::profiles
