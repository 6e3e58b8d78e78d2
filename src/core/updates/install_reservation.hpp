// The shutdown reservation that an update install holds while it replaces the
// application's files.
//
// It is the connection manager's own reservation (the application lock held
// exclusively, with its checks of running SQL jobs and editor sessions),
// taken with allow_exiting false: an install never goes through once
// the exit is confirmed. The install's job releases it on the blocking
// thread that wrote the package, so the wrapper can be released early and
// more than once.
#pragma once

#include <optional>

#include "core/connections/connection_manager.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/shutdown/shutdown_state.hpp"

namespace orvane::updates {

class InstallReservation {
 public:
  explicit InstallReservation(shutdown::ShutdownReservation reservation) : reservation_(std::move(reservation)) {}
  InstallReservation(InstallReservation&& other) noexcept : reservation_(std::move(other.reservation_)) {
    other.reservation_.reset();
  }
  InstallReservation& operator=(InstallReservation&&) = delete;
  InstallReservation(const InstallReservation&) = delete;
  ~InstallReservation() { release(); }

  // The install finished: the phase stays "exit confirmed" after release.
  void confirm_exit() {
    if (reservation_) reservation_->confirm_exit();
  }
  // Writes back the remembered phase and frees the application lock; later
  // calls do nothing.
  void release() { reservation_.reset(); }

 private:
  std::optional<shutdown::ShutdownReservation> reservation_;
};

// Reserves shutdown for an install (exit confirmed does not let it through).
// Waits for connection and editor work already under way to finish.
runtime::Task<Result<InstallReservation>> reserve_shutdown_for_install(connections::ConnectionManager& manager);

}  // namespace orvane::updates
