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
// PostgreSQL keeps names of at most NAMEDATALEN - 1 bytes.
constexpr std::size_t kKeptNameBytes = 63;

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

constinit std::atomic<std::uint32_t> TIMEOUT_MULTIPLIER{1};
constinit std::atomic<bool> AUTO_RECONNECT{false};
constinit std::atomic<std::uint32_t> IDLE_DISCONNECT_MINUTES{0};
constinit GuardedText APPLICATION_NAME;

std::string GuardedText::read() const {
  std::shared_lock guard(lock_);
  return text_;
}

void GuardedText::replace(std::string text) {
  {
    std::unique_lock guard(lock_);
    text_.swap(text);
  }
  // The old text is freed here, after the lock is released.
}

void apply(const contracts::settings::ConnectionsSafetySettings& settings) {
  TIMEOUT_MULTIPLIER.store(settings.timeout_multiplier, std::memory_order_relaxed);
  AUTO_RECONNECT.store(settings.auto_reconnect, std::memory_order_relaxed);
  IDLE_DISCONNECT_MINUTES.store(settings.idle_disconnect_minutes, std::memory_order_relaxed);
  APPLICATION_NAME.replace(settings.application_name);
}

std::uint32_t timeout_factor() {
  std::uint32_t multiplier = TIMEOUT_MULTIPLIER.load(std::memory_order_relaxed);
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

bool auto_reconnect() { return AUTO_RECONNECT.load(std::memory_order_relaxed); }

std::uint32_t idle_disconnect_minutes() { return IDLE_DISCONNECT_MINUTES.load(std::memory_order_relaxed); }

std::uint32_t timeout_multiplier() { return TIMEOUT_MULTIPLIER.load(std::memory_order_relaxed); }

std::string application_name() {
  const std::string stored = APPLICATION_NAME.read();
  const std::string_view trimmed = text::trim_unicode_space(stored);
  if (trimmed.empty()) return "Orvane";
  return std::string(trimmed);
}

std::string startup_application_name() {
  std::string name = application_name();
  for (char& byte : name) {
    if (byte == '\0') byte = '?';
  }
  return name;
}

std::string kept_application_name(std::string_view name) {
  std::size_t length = name.size();
  if (length > kKeptNameBytes) {
    length = kKeptNameBytes;
    // Never split a character: step back over its continuation bytes.
    while (length > 0 && is_continuation_byte(name[length])) --length;
  }
  std::string kept(name.substr(0, length));
  for (char& byte : kept) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 32 || code > 126) byte = '?';
  }
  return kept;
}

}  // namespace orvane::connection_settings
