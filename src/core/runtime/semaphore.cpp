// Semaphore (see semaphore.hpp): one grant kind, one permit per grant.
#include "core/runtime/semaphore.hpp"

namespace orvane::runtime {

using detail::WaitOutcome;

Task<Result<Semaphore::Permit, Semaphore::Closed>> Semaphore::acquire(CancellationToken* token) {
  const WaitOutcome outcome = co_await wait(0, token);
  switch (outcome) {
    case WaitOutcome::granted:
      co_return Permit(this);
    case WaitOutcome::closed:
      co_return fail(Closed{});
    default:
      throw Cancelled();
  }
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  if (try_take(0)) return Permit(this);
  return std::nullopt;
}

Task<std::optional<Semaphore::Permit>> Semaphore::acquire_for(std::chrono::steady_clock::duration limit) {
  const WaitOutcome outcome = co_await wait(0, nullptr, limit);
  switch (outcome) {
    case WaitOutcome::granted:
      co_return Permit(this);
    case WaitOutcome::timed_out:
    case WaitOutcome::closed:
      co_return std::nullopt;
    default:
      throw Cancelled();
  }
}

void Semaphore::release(std::size_t count) {
  Ready ready;
  {
    std::lock_guard lock(mutex_);
    permits_ += count;
    grant_front_locked(ready);
  }
  resume(ready);
}

void Semaphore::close() { detail::WaitList::close(); }

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

bool Semaphore::try_grant_locked(Kind) {
  if (permits_ == 0) return false;
  --permits_;
  return true;
}

void Semaphore::release_locked(Kind) { ++permits_; }

}  // namespace orvane::runtime
