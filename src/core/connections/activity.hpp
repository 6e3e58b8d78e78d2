// The activity record: for each saved profile, the monotonic instant its
// sessions were last used. Idle disconnect rests on it alone.
//
// Behind a plain mutex that is held for map work only, never across a wait:
// it is the innermost lock of the connection manager (no registry mutex is
// taken while it is held). Callable from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::connections {

// The monotonic clock the record and the monitor read; tests inject their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class ActivityRecord {
 public:
  explicit ActivityRecord(MonotonicClock clock = {});

  // Sets the profile's entry to now, adding or replacing it.
  void note(const std::string& profile_id);
  // Removes the profile's entry, if any.
  void forget(const std::string& profile_id);
  // True when the profile has an entry at least `idle` old; false without
  // an entry.
  bool idle_for_at_least(const std::string& profile_id, std::chrono::nanoseconds idle) const;
  std::optional<std::chrono::steady_clock::time_point> last(const std::string& profile_id) const;
  std::chrono::steady_clock::time_point now() const;

  // The connection monitor's idle scan, at one instant and under one hold of
  // the mutex: a profile in `busy` has its entry set to now and is not kept;
  // a profile without an entry gets one at now; the others are kept when
  // their entry is at least `idle` old. Answers the kept ids in order.
  std::vector<std::string> scan_idle(const std::set<std::string>& connected, const std::set<std::string>& busy,
                                     std::chrono::nanoseconds idle);

 private:
  MonotonicClock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> latest_;
};

}  // namespace orvane::connections
