// The install's shutdown reservation (see the header).
#include "core/updates/install_reservation.hpp"

namespace orvane::updates {

runtime::Task<Result<InstallReservation>> reserve_shutdown_for_install(connections::ConnectionManager& manager) {
  auto reserved = co_await manager.reserve_application_shutdown(false);
  if (!reserved) co_return fail(std::move(reserved).error());
  co_return InstallReservation(std::move(reserved).value());
}

}  // namespace orvane::updates
