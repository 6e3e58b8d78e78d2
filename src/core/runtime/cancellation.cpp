// Out-of-line part of the cancellation token (see cancellation.hpp).
#include "core/runtime/cancellation.hpp"

namespace orvane::runtime {

CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  return CancelRegistration(std::make_unique<CancelRegistration::Callback>(source_.get_token(), std::move(callback)));
}

}  // namespace orvane::runtime
