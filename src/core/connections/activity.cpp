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

namespace {

// Time from `latest` to `current`; a clock that went back (never for a
// steady clock, possible for an injected one) counts as no time elapsed.
std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point latest,
                                                  std::chrono::steady_clock::time_point current) {
  return current > latest ? current - latest : std::chrono::steady_clock::duration::zero();
}

}  // namespace

std::vector<std::string> ActivityRecord::scan_idle(const std::set<std::string>& connected,
                                                   const std::set<std::string>& busy, std::chrono::nanoseconds idle) {
  const auto current = now();  // once, outside the lock: every decision uses this instant
  std::vector<std::string> kept;
  std::lock_guard lock(mutex_);
  for (const std::string& profile_id : connected) {
    if (busy.contains(profile_id)) {
      latest_.insert_or_assign(profile_id, current);
      continue;
    }
    const auto entry = latest_.try_emplace(profile_id, current).first;
    if (elapsed_since(entry->second, current) >= idle) kept.push_back(profile_id);
  }
  return kept;
}

bool ActivityRecord::idle_for_at_least(const std::string& profile_id, std::chrono::nanoseconds idle) const {
  const auto latest = last(profile_id);
  if (!latest) return false;
  return elapsed_since(*latest, now()) >= idle;
}

}  // namespace orvane::connections
