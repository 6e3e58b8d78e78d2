// ShutdownState: whether new connection and editor work may still start, and
// the reservation through which close, restart and update install stop it.
//
//   OPEN(0)  --reservation succeeds--> RESERVED(1)      [ShutdownState::reserve]
//   RESERVED(1) --released unconfirmed--> its `previous_phase` (0 or 2)
//                                                          [~ShutdownReservation]
//   RESERVED(1) --confirm_exit, release--> EXITING(2)
//                                                          [ShutdownReservation::confirm_exit]
//   EXITING(2) --close/restart reserve (allowed)--> RESERVED(1), back to 2
//
// The phase never returns to 0 once it has reached 2.
//
// Connection and editor life-cycle work enters through enter() and holds the
// returned LifecycleGuard: a shared hold of the application lock plus one hold
// per profile. A reservation holds the application lock exclusively, so it
// waits until every guard is gone, and enter() calls arriving meanwhile wait
// behind it (the lock is fair).
//
// Lock order: the application lock before any profile lock; profile locks in
// ascending byte order of their ids. Two enter() calls with overlapping ids
// therefore never wait on each other in a cycle.
//
// The phase is an atomic cell shared with every reservation, so the run-event
// loop can read it without a lock; it is tested before and after the shared
// hold is taken, because a reservation can complete while an enter() waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/runtime/async_rwlock.hpp"
#include "core/runtime/task.hpp"

namespace orvane::shutdown {

enum class Phase : std::uint8_t { open = 0, reserved = 1, exiting = 2 };

using PhaseCell = std::shared_ptr<std::atomic<std::uint8_t>>;
using ProfileLock = std::shared_ptr<runtime::AsyncRwLock>;

// One held profile lock. Owns a reference to the lock, so the hold outlives
// the map lookup that found it. The hold is declared after the reference and
// so is released before it.
class ProfileGuard {
 public:
  using Hold = std::variant<runtime::AsyncRwLock::ReadGuard, runtime::AsyncRwLock::WriteGuard>;

  ProfileGuard(ProfileLock lock, Hold hold) : lock_(std::move(lock)), hold_(std::move(hold)) {}

  bool is_exclusive() const { return std::holds_alternative<runtime::AsyncRwLock::WriteGuard>(hold_); }
  void release() {
    std::visit([](auto& guard) { guard.unlock(); }, hold_);
  }

 private:
  ProfileLock lock_;
  Hold hold_;
};

// What enter() hands out. Released by destruction: the profile holds first,
// in the order they were taken, then the application hold.
class [[nodiscard]] LifecycleGuard {
 public:
  explicit LifecycleGuard(runtime::AsyncRwLock::ReadGuard application_guard)
      : application_guard_(std::move(application_guard)) {}
  LifecycleGuard(LifecycleGuard&&) noexcept = default;
  LifecycleGuard& operator=(LifecycleGuard&& other) noexcept {
    if (this != &other) {
      release();
      profile_guards_ = std::move(other.profile_guards_);
      application_guard_ = std::move(other.application_guard_);
    }
    return *this;
  }
  ~LifecycleGuard() { release(); }

  const std::vector<ProfileGuard>& profile_guards() const { return profile_guards_; }
  void add(ProfileGuard guard) { profile_guards_.push_back(std::move(guard)); }

 private:
  void release() {
    for (ProfileGuard& guard : profile_guards_) guard.release();
    profile_guards_.clear();
    application_guard_.unlock();
  }

  std::vector<ProfileGuard> profile_guards_;
  runtime::AsyncRwLock::ReadGuard application_guard_;
};

// The exclusive hold that close, restart and update install keep while they
// finish. Released by destruction: `previous_phase` goes back into the phase
// (atomic exchange), then the application lock is released.
class [[nodiscard]] ShutdownReservation {
 public:
  ShutdownReservation(PhaseCell phase, runtime::AsyncRwLock::WriteGuard write_guard, std::uint8_t previous)
      : phase_(std::move(phase)), write_guard_(std::move(write_guard)), previous_phase_(previous) {}
  ShutdownReservation(ShutdownReservation&& other) noexcept
      : phase_(std::move(other.phase_)), write_guard_(std::move(other.write_guard_)), previous_phase_(other.previous_phase_) {}
  ShutdownReservation& operator=(ShutdownReservation&&) = delete;
  ShutdownReservation(const ShutdownReservation&) = delete;
  ~ShutdownReservation() {
    if (!phase_) return;  // moved from
    phase_->exchange(previous_phase_);
    write_guard_.unlock();
  }

  // The exit is decided: the phase becomes exiting and stays so after
  // the release.
  void confirm_exit() {
    previous_phase_ = static_cast<std::uint8_t>(Phase::exiting);
    phase_->exchange(previous_phase_);
  }
  // The phase value written back on release.
  std::uint8_t previous_phase() const { return previous_phase_; }

 private:
  PhaseCell phase_;
  runtime::AsyncRwLock::WriteGuard write_guard_;
  std::uint8_t previous_phase_;
};

// The refusal of enter() callers and of a reservation that finds the phase
// taken.
CommandError shutdown_in_progress();

class ShutdownState {
 public:
  ShutdownState() = default;
  ShutdownState(const ShutdownState&) = delete;
  ShutdownState& operator=(const ShutdownState&) = delete;

  // The current phase (sequentially consistent load); never blocks.
  Phase phase() const { return static_cast<Phase>(phase_->load()); }
  const PhaseCell& phase_cell() const { return phase_; }

  // The lock of one profile, created on first use and never removed. The map
  // mutex is held for the lookup only.
  ProfileLock profile_lock(const std::string& profile_id);

  // A shared hold of the application lock and one hold per distinct profile
  // id (exclusive or shared), taken in ascending id order; none when the
  // phase is not running, before or after waiting. A caller abandoned while
  // it waits releases every hold taken so far.
  runtime::Task<std::optional<LifecycleGuard>> enter(std::vector<std::string> profile_ids, bool exclusive);

  // The reservation's own steps: refuses unless the phase is running (or
  // exiting and `allow_exiting`), waits for the exclusive hold,
  // tests the phase again, asks `may_close` (the connection manager's check
  // of running work, under the hold) and then moves the phase to reserved.
  // Every refusal leaves the phase as it was and releases the hold.
  runtime::Task<Result<ShutdownReservation>> reserve(bool allow_exiting,
                                                     std::function<runtime::Task<Status<>>()> may_close);

  // Whether the phase lets a reservation begin: open, or exiting when
  // `allow_exiting`.
  bool may_reserve(bool allow_exiting) const;

  // How many tasks wait for the application lock (tests and diagnostics).
  std::size_t application_waiters() const { return application_lock_.waiting(); }

 private:
  PhaseCell phase_ = std::make_shared<std::atomic<std::uint8_t>>(0);
  runtime::AsyncRwLock application_lock_;
  std::mutex profile_locks_mutex_;
  std::map<std::string, ProfileLock> profile_locks_;
};

}  // namespace orvane::shutdown
