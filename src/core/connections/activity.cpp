// The activity record (see activity.hpp).
#include "core/connections/activity.hpp"

namespace orvane::connections {

ActivityRecord::ActivityRecord(MonotonicClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::chrono::steady_clock::time_point ActivityRecord::now() const { return clock_(); }

void ActivityRecord::note(const std::string& profile_id) {
  const auto instant = now();  // read outside the lock: the clock may be slow
  std::lock_guard lock(mutex_);
  latest_.insert_or_assign(profile_id, instant);
}

void ActivityRecord::forget(const std::string& profile_id) {
  std::lock_guard lock(mutex_);
  latest_.erase(profile_id);
}

std::optional<std::chrono::steady_clock::time_point> ActivityRecord::last(const std::string& profile_id) const {
  std::lock_guard lock(mutex_);
  auto found = latest_.find(profile_id);
  if (found == latest_.end()) return std::nullopt;
  return found->second;
}

bool ActivityRecord::idle_for_at_least(const std::string& profile_id, std::chrono::nanoseconds idle) const {
  const auto latest = last(profile_id);
  if (!latest) return false;
  const auto current = now();
  // A clock that went back (never for a steady clock, possible for an
  // injected one) counts as no time elapsed.
  const auto elapsed = current > *latest ? current - *latest : std::chrono::steady_clock::duration::zero();
  return elapsed >= idle;
}

}  // namespace orvane::connections
