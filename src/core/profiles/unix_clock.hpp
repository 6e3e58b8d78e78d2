// The system clock as the feature records store it: integer Unix
// milliseconds, 0 for a clock before 1970 and the largest signed 64-bit value
// for one beyond it.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace orvane::profiles {

inline std::int64_t unix_millis(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto since = at.time_since_epoch();
  if (since < system_clock::duration::zero()) return 0;
  // Whole seconds times 1000 plus the sub-second part, saturating.
  const auto seconds = duration_cast<std::chrono::seconds>(since);
  const auto below = duration_cast<milliseconds>(since - seconds).count();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t whole = seconds.count();
  if (whole > (kMax - below) / 1000) return kMax;
  return whole * 1000 + below;
}

inline std::int64_t unix_now_millis() { return unix_millis(std::chrono::system_clock::now()); }

}  // namespace orvane::profiles
