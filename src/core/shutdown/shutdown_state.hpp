// ShutdownState: whether new connection and editor work may still start, and
// the reservation through which close, restart and update install stop it.
//
//   RUNNING(0) --reservation succeeds--> RESERVED(1)
//   RESERVED(1) --reservation released unconfirmed--> its `previous` (0 or 2)
//   RESERVED(1) --confirm_exit, release--> EXIT_CONFIRMED(2)
//
// The phase is an atomic cell shared with every reservation, so the run-event
// loop can read it without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvane::shutdown {

enum class Phase : std::uint8_t { running = 0, reserved = 1, exit_confirmed = 2 };

class ShutdownState {
 public:
  ShutdownState() = default;
  ShutdownState(const ShutdownState&) = delete;
  ShutdownState& operator=(const ShutdownState&) = delete;

  // The current phase (sequentially consistent load); never blocks.
  Phase phase() const { return static_cast<Phase>(phase_->load()); }
  const std::shared_ptr<std::atomic<std::uint8_t>>& phase_cell() const { return phase_; }

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> phase_ = std::make_shared<std::atomic<std::uint8_t>>(0);
};

}  // namespace orvane::shutdown
