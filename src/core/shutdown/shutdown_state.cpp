// ShutdownState (see shutdown_state.hpp): the profile lock map, enter() and
// the reservation's steps.
#include "core/shutdown/shutdown_state.hpp"

#include <algorithm>

namespace orvane::shutdown {

CommandError shutdown_in_progress() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "Orvane is preparing to close or install an update. New SQL work is paused."};
}

ProfileLock ShutdownState::profile_lock(const std::string& profile_id) {
  std::lock_guard lock(profile_locks_mutex_);
  auto [it, inserted] = profile_locks_.try_emplace(profile_id);
  if (inserted) it->second = std::make_shared<runtime::AsyncRwLock>();
  return it->second;
}

runtime::Task<std::optional<LifecycleGuard>> ShutdownState::enter(std::vector<std::string> profile_ids,
                                                                  bool exclusive) {
  if (phase() != Phase::open) co_return std::nullopt;
  // Every hold below lives in this frame until it is handed out, so a caller
  // abandoned part-way (its frame destroyed, or Asio cancelling a wait)
  // releases them all.
  LifecycleGuard guard(co_await application_lock_.read());
  if (phase() != Phase::open) co_return std::nullopt;

  std::sort(profile_ids.begin(), profile_ids.end());
  profile_ids.erase(std::unique(profile_ids.begin(), profile_ids.end()), profile_ids.end());
  for (const std::string& profile_id : profile_ids) {
    ProfileLock lock = profile_lock(profile_id);
    if (exclusive) {
      auto hold = co_await lock->write();
      guard.add(ProfileGuard(std::move(lock), std::move(hold)));
    } else {
      auto hold = co_await lock->read();
      guard.add(ProfileGuard(std::move(lock), std::move(hold)));
    }
  }
  co_return std::optional<LifecycleGuard>(std::move(guard));
}

bool ShutdownState::may_reserve(bool allow_exiting) const {
  const Phase now = phase();
  return now == Phase::open || (allow_exiting && now == Phase::exiting);
}

runtime::Task<Result<ShutdownReservation>> ShutdownState::reserve(
    bool allow_exiting, std::function<runtime::Task<Status<>>()> may_close) {
  if (!may_reserve(allow_exiting)) co_return fail(shutdown_in_progress());
  auto write_guard = co_await application_lock_.write();
  // Returning below drops write_guard, so every refusal frees the lock with
  // the phase untouched.
  if (!may_reserve(allow_exiting)) co_return fail(shutdown_in_progress());
  if (may_close) {
    Status<> allowed = co_await may_close();
    if (!allowed) co_return fail(std::move(allowed).error());
  }
  // Under the exclusive hold nobody else writes the phase, so the value
  // replaced is the one tested above.
  const std::uint8_t previous = phase_->exchange(static_cast<std::uint8_t>(Phase::reserved));
  co_return ShutdownReservation(phase_, std::move(write_guard), previous);
}

}  // namespace orvane::shutdown
