// The install's shutdown reservation, stand-in form (see the header).
#include "core/updates/install_reservation.hpp"

namespace orvane::updates {

void InstallReservation::confirm_exit() {
  if (!phase_) return;
  previous_ = static_cast<std::uint8_t>(shutdown::Phase::exit_confirmed);
  phase_->exchange(previous_);
}

void InstallReservation::release() {
  if (!phase_) return;
  phase_->exchange(previous_);
  phase_.reset();
}

Result<InstallReservation> reserve_shutdown_for_install(connections::ConnectionManager& manager) {
  const auto& phase = manager.shutdown_state().phase_cell();
  std::uint8_t expected = static_cast<std::uint8_t>(shutdown::Phase::running);
  if (!phase->compare_exchange_strong(expected, static_cast<std::uint8_t>(shutdown::Phase::reserved)))
    return fail(CommandError(CommandErrorCode::sql_transaction_invalid_state,
                             "Orvane is preparing to close or install an update. New SQL work is paused."));
  return InstallReservation(phase, expected);
}

}  // namespace orvane::updates
