// The open event of gates: a wait list whose single grant kind is available to
// everyone once the event has fired, and never taken away.
#include "core/runtime/async_gate.hpp"

#include "core/runtime/wait_list.hpp"

namespace orvane::runtime {

namespace detail {

class OpenEvent final : public WaitList {
 public:
  ~OpenEvent() { abandon(); }

  void fire() {
    Ready ready;
    {
      std::lock_guard lock(mutex_);
      fired_ = true;
      grant_front_locked(ready);
    }
    resume(ready);
  }

  Task<WaitOutcome> wait_fired(CancellationToken* token, std::optional<Duration> limit) {
    return wait(0, token, limit);
  }

 private:
  bool try_grant_locked(Kind) override { return fired_; }
  void release_locked(Kind) override {}

  bool fired_ = false;  // guarded by mutex_
};

std::shared_ptr<OpenEvent> make_open_event() { return std::make_shared<OpenEvent>(); }

void fire_open_event(OpenEvent& event) { event.fire(); }

Task<void> wait_opened(std::shared_ptr<OpenEvent> event, CancellationToken* token) {
  const WaitOutcome outcome = co_await event->wait_fired(token, std::nullopt);
  if (outcome != WaitOutcome::granted) throw Cancelled();
}

Task<bool> wait_opened_for(std::shared_ptr<OpenEvent> event, std::chrono::steady_clock::duration limit) {
  const WaitOutcome outcome = co_await event->wait_fired(nullptr, limit);
  switch (outcome) {
    case WaitOutcome::granted:
      co_return true;
    case WaitOutcome::timed_out:
      co_return false;
    default:
      throw Cancelled();
  }
}

}  // namespace detail

}  // namespace orvane::runtime
