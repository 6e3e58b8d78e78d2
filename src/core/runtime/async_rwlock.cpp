// AsyncRwLock (see async_rwlock.hpp). Fairness comes from the wait list's
// strict queue order: a queued writer at the front cannot be granted while
// readers hold the lock, and nothing behind it is looked at until it is.
#include "core/runtime/async_rwlock.hpp"

namespace orvane::runtime {

using detail::WaitOutcome;

Task<AsyncRwLock::ReadGuard> AsyncRwLock::read(CancellationToken* token) {
  const WaitOutcome outcome = co_await wait(kRead, token);
  if (outcome != WaitOutcome::granted) throw Cancelled();
  co_return ReadGuard(this);
}

Task<AsyncRwLock::WriteGuard> AsyncRwLock::write(CancellationToken* token) {
  const WaitOutcome outcome = co_await wait(kWrite, token);
  if (outcome != WaitOutcome::granted) throw Cancelled();
  co_return WriteGuard(this);
}

Task<std::optional<AsyncRwLock::WriteGuard>> AsyncRwLock::write_for(std::chrono::steady_clock::duration limit) {
  const WaitOutcome outcome = co_await wait(kWrite, nullptr, limit);
  switch (outcome) {
    case WaitOutcome::granted:
      co_return WriteGuard(this);
    case WaitOutcome::timed_out:
      co_return std::nullopt;
    default:
      throw Cancelled();
  }
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  if (try_take(kRead)) return ReadGuard(this);
  return std::nullopt;
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  if (try_take(kWrite)) return WriteGuard(this);
  return std::nullopt;
}

std::size_t AsyncRwLock::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

bool AsyncRwLock::has_writer() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

bool AsyncRwLock::try_grant_locked(Kind kind) {
  if (writer_) return false;
  if (kind == kRead) {
    ++readers_;
    return true;
  }
  if (readers_ != 0) return false;
  writer_ = true;
  return true;
}

void AsyncRwLock::release_locked(Kind kind) {
  if (kind == kRead)
    --readers_;
  else
    writer_ = false;
}

}  // namespace orvane::runtime
