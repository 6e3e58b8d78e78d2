// The shutdown reservation that an update install holds while it replaces the
// application's files.
//
// STAND-IN: ConnectionManager::reserve_application_shutdown (with its
// application lock, and its checks of running SQL jobs and editor sessions)
// is being built with the exit sequence. Until it lands, this is the one place
// the install reserves, and it does the least that keeps the phase right:
// refuse unless the phase is running, move it to reserved, and on release
// write back the phase it replaced, or exit confirmed after confirm_exit().
// When the real reservation exists, reserve_shutdown_for_install calls it with
// allow_when_confirmed false and InstallReservation wraps its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/connections/connection_manager.hpp"
#include "core/result.hpp"

namespace orvane::updates {

class InstallReservation {
 public:
  InstallReservation(std::shared_ptr<std::atomic<std::uint8_t>> phase, std::uint8_t previous)
      : phase_(std::move(phase)), previous_(previous) {}
  InstallReservation(InstallReservation&& other) noexcept
      : phase_(std::move(other.phase_)), previous_(other.previous_) {}
  InstallReservation& operator=(InstallReservation&&) = delete;
  InstallReservation(const InstallReservation&) = delete;
  ~InstallReservation() { release(); }

  // The install finished: the phase stays "exit confirmed" after release.
  void confirm_exit();
  // Writes back the remembered phase; later calls do nothing.
  void release();

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> phase_;
  std::uint8_t previous_;
};

// Reserves shutdown for an install (exit confirmed does not let it through).
Result<InstallReservation> reserve_shutdown_for_install(connections::ConnectionManager& manager);

}  // namespace orvane::updates
