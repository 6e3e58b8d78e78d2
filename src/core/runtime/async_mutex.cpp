// AsyncMutex (see async_mutex.hpp): one grant kind, held by at most one task.
#include "core/runtime/async_mutex.hpp"

namespace orvane::runtime {

Task<AsyncMutex::Guard> AsyncMutex::lock(CancellationToken* token) {
  const detail::WaitOutcome outcome = co_await wait(0, token);
  if (outcome != detail::WaitOutcome::granted) throw Cancelled();
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (try_take(0)) return Guard(this);
  return std::nullopt;
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

bool AsyncMutex::try_grant_locked(Kind) {
  if (locked_) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::release_locked(Kind) { locked_ = false; }

}  // namespace orvane::runtime
