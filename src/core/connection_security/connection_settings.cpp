// The process-wide connection settings and the two derived operations.
#include "core/connection_security/connection_settings.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "contracts/settings.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connection_settings {
namespace {

constexpr std::uint32_t kMaxFactor = 4;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Each value is read and written whole and no reader needs two of them to
// agree, so relaxed order suffices.
std::atomic<std::uint32_t> g_timeout_multiplier{1};
std::atomic<bool> g_auto_reconnect{false};
std::atomic<std::uint32_t> g_idle_disconnect_minutes{0};

// Function-local so that it exists before any other static initialiser could
// ask for the name.
struct NameCell {
  std::shared_mutex lock;
  std::string text;
};
NameCell& application_name_cell() {
  static NameCell cell;
  return cell;
}

}  // namespace

void apply(const contracts::settings::ConnectionsSafetySettings& settings) {
  g_timeout_multiplier.store(settings.timeout_multiplier, std::memory_order_relaxed);
  g_auto_reconnect.store(settings.auto_reconnect, std::memory_order_relaxed);
  g_idle_disconnect_minutes.store(settings.idle_disconnect_minutes, std::memory_order_relaxed);
  std::string name = settings.application_name;
  NameCell& cell = application_name_cell();
  std::unique_lock guard(cell.lock);
  cell.text.swap(name);
  // The old text is freed after the lock is released, with `name`.
}

std::uint32_t timeout_factor() {
  std::uint32_t multiplier = g_timeout_multiplier.load(std::memory_order_relaxed);
  if (multiplier == 0) return 1;
  return multiplier > kMaxFactor ? kMaxFactor : multiplier;
}

Duration scaled_timeout(Duration limit) {
  constexpr Duration kLargest{std::numeric_limits<std::uint64_t>::max(), kNanosPerSecond - 1};
  const std::uint64_t factor = timeout_factor();
  // Both factors are at most 4 and the nanoseconds under 10^9: no overflow.
  const std::uint64_t nanos = static_cast<std::uint64_t>(limit.nanoseconds) * factor;
  const std::uint64_t carry = nanos / kNanosPerSecond;
  std::uint64_t seconds = 0;
  if (__builtin_mul_overflow(limit.seconds, factor, &seconds)) return kLargest;
  if (__builtin_add_overflow(seconds, carry, &seconds)) return kLargest;
  return {seconds, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

std::uint64_t scaled_timeout_ms(std::uint64_t milliseconds) {
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(milliseconds, static_cast<std::uint64_t>(timeout_factor()), &scaled)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return scaled;
}

bool auto_reconnect() { return g_auto_reconnect.load(std::memory_order_relaxed); }

std::uint32_t idle_disconnect_minutes() { return g_idle_disconnect_minutes.load(std::memory_order_relaxed); }

std::uint32_t timeout_multiplier() { return g_timeout_multiplier.load(std::memory_order_relaxed); }

std::string application_name() {
  NameCell& cell = application_name_cell();
  std::string name;
  {
    std::shared_lock guard(cell.lock);
    name = std::string(text::trim_unicode_space(cell.text));
  }
  if (name.empty()) return "Orvane";
  return name;
}

}  // namespace orvane::connection_settings
