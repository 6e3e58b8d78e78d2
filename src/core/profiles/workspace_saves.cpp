// Newest-save-wins coordination of workspace tab-state saves (see
// workspace_saves.hpp).
#include "core/profiles/workspace_saves.hpp"

#include <utility>

#include "core/profiles/workspace_tab_state.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/gate.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::profiles {

LatestSaves::Slot::Slot() : changed_(runtime::detail::make_open_event()) {}

LatestSaves::Slot::~Slot() = default;

void LatestSaves::Slot::raise_latest(std::uint64_t sequence) {
  std::uint64_t seen = latest.load();
  while (seen < sequence && !latest.compare_exchange_weak(seen, sequence)) {
  }
}

void LatestSaves::Slot::publish(std::uint64_t sequence, std::optional<CommandError> error) {
  std::shared_ptr<runtime::detail::OpenEvent> fired;
  {
    std::lock_guard lock(mutex_);
    if (sequence <= value_.sequence) return;
    value_.sequence = sequence;
    value_.error = std::move(error);
    fired = std::exchange(changed_, runtime::detail::make_open_event());
  }
  // Outside the lock: the woken waiters take it again to read the value.
  runtime::detail::fire_open_event(*fired);
}

LatestSaves::Published LatestSaves::Slot::current() const {
  std::lock_guard lock(mutex_);
  return value_;
}

runtime::Task<LatestSaves::Published> LatestSaves::Slot::wait_for_at_least(std::uint64_t sequence) {
  for (;;) {
    std::shared_ptr<runtime::detail::OpenEvent> changed;
    {
      std::lock_guard lock(mutex_);
      if (value_.sequence >= sequence) co_return value_;
      changed = changed_;
    }
    co_await runtime::detail::wait_opened(std::move(changed), nullptr);
  }
}

LatestSaves::Publish::Publish(std::shared_ptr<Slot> slot, std::uint64_t sequence)
    : slot_(std::move(slot)), sequence_(sequence) {}

LatestSaves::Publish::~Publish() {
  if (!armed_) return;
  // Overtaken meanwhile: the newer save answers the waiters.
  if (slot_->latest.load() != sequence_) return;
  slot_->publish(sequence_, workspace_state_unavailable());
}

void LatestSaves::Publish::publish(const Status<>& outcome) {
  armed_ = false;
  std::optional<CommandError> error;
  if (!outcome.ok()) error = outcome.error();
  slot_->publish(sequence_, std::move(error));
}

std::shared_ptr<LatestSaves::Slot> LatestSaves::slot(std::string_view workspace_id) {
  std::lock_guard lock(slots_mutex_);
  auto found = slots_.find(workspace_id);
  if (found != slots_.end()) return found->second;
  auto created = std::make_shared<Slot>();
  slots_.emplace(std::string(workspace_id), created);
  return created;
}

runtime::Task<Status<>> LatestSaves::save(std::string workspace_id, SaveSteps steps) {
  const std::uint64_t sequence = next_sequence_.fetch_add(1) + 1;
  const PendingSave in_flight = begin();

  Status<> checked = co_await steps.check();
  if (!checked) co_return checked;

  std::shared_ptr<Slot> slot = this->slot(workspace_id);
  Publish publish(slot, sequence);
  slot->raise_latest(sequence);

  runtime::Semaphore::Permit permit = co_await steps.hold_lane();
  if (slot->latest.load() > sequence) {
    // Taken after the lane is held, so a save overtaken while it queued
    // never writes.
    permit.release();
    publish.disarm();
    const Published outcome = co_await slot->wait_for_at_least(sequence);
    if (outcome.error) co_return fail(*outcome.error);
    co_return ok();
  }

  Status<> written = co_await steps.write(std::move(permit));
  publish.publish(written);
  co_return written;
}

runtime::Task<bool> LatestSaves::settled(std::chrono::steady_clock::duration limit) const {
  constexpr auto kTestEvery = std::chrono::milliseconds(5);
  const auto began = std::chrono::steady_clock::now();
  while (pending() != 0) {
    if (std::chrono::steady_clock::now() - began >= limit) co_return false;
    co_await runtime::sleep_for(kTestEvery);
  }
  co_return true;
}

runtime::Task<bool> saves_settled(std::chrono::steady_clock::duration limit) {
  return WORKSPACE_SAVES.settled(limit);
}

}  // namespace orvane::profiles
