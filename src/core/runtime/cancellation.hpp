// Cancellation tokens: a caller's way to abandon a wait it started.
//
// A token is a handle to shared state; copies observe and cancel the same
// state. Waiting primitives (AsyncMutex, AsyncRwLock, Semaphore, gates) take a
// token and end their wait with Cancelled when it fires, giving back nothing
// they did not get. Once cancelled, a token stays cancelled.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>

namespace orvane::runtime {

// Thrown out of a wait that a token (or Asio's per-operation cancellation)
// ended. The waiter owns nothing of the primitive when it sees this.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("the wait was cancelled") {}
};

// Keeps one on_cancel callback registered; unregisters on destruction. If the
// callback is running on another thread at that moment, destruction waits
// for it to return, so the callback never outlives its registration.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&&) noexcept = default;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() = default;

  void reset() { callback_.reset(); }

 private:
  friend class CancellationToken;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit CancelRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
  std::unique_ptr<Callback> callback_;
};

class CancellationToken {
 public:
  CancellationToken() = default;

  // Fires every registered callback once, on the calling thread; later calls
  // do nothing.
  void cancel() const { source_.request_stop(); }
  bool is_cancelled() const { return source_.stop_requested(); }

  // Runs `callback` when the token is cancelled, at once (on this thread) if
  // it already is. Callbacks must not throw and must not block for long: they
  // run on the cancelling thread.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> callback) const;

 private:
  // std::stop_source gives the shared state, the once-only firing and the
  // "wait for a running callback" rule of registrations.
  std::stop_source source_;
};

}  // namespace orvane::runtime
