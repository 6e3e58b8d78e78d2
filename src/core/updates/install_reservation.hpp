// The shutdown reservation that an update install holds while it replaces the
// application's files: the connection manager's reservation (taken with
// allow_when_confirmed false, so an install never goes through once the exit
// is confirmed), shared with the blocking job that installs, which confirms
// the exit when the install succeeded and releases it in either case.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "core/shutdown/shutdown_state.hpp"

namespace orvane::updates {

class InstallReservation {
 public:
  explicit InstallReservation(shutdown::ShutdownReservation held) : held_(std::move(held)) {}
  InstallReservation(const InstallReservation&) = delete;
  InstallReservation& operator=(const InstallReservation&) = delete;

  // The install finished: the phase stays "exit confirmed" after release.
  void confirm_exit() {
    std::lock_guard lock(mutex_);
    if (held_) held_->confirm_exit();
  }
  // Writes back the phase the reservation found (or exit confirmed after
  // confirm_exit) and frees the application lock; later calls do nothing.
  void release() {
    std::lock_guard lock(mutex_);
    held_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<shutdown::ShutdownReservation> held_;
};

}  // namespace orvane::updates
