// Connection-wide settings: four values of the settings section
// connectionsSafety that every database connection of the process obeys,
// kept as process-wide values so that drivers, the connection manager and
// the monitor can read them at any moment without the settings record or
// the local store.
//
//   value                    initial  read by
//   timeout multiplier       1        scaled_timeout, every scaled time limit
//   auto-reconnect           false    the connection monitor
//   idle-disconnect minutes  0        the connection monitor
//   application name         ""       application_name ("Orvane" while blank)
//
// apply() copies them from a settings record when the store thread has read
// the stored settings and whenever a settings command loads, resets or
// updates them; a change reaches the next time limit, connection and monitor
// tick without reconnecting anything. apply() is not atomic as a whole: a
// reader may see the new multiplier with the old name; each single value is
// always whole.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::contracts::settings {
struct ConnectionsSafetySettings;
}

namespace orvane::connection_settings {

// A time limit: whole seconds plus 0 to 999,999,999 nanoseconds.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const Duration&, const Duration&) = default;
};

// Stores the four values as given; their ranges are the settings reader's
// business. Never fails.
void apply(const contracts::settings::ConnectionsSafetySettings& settings);

// The limit stretched by the multiplier: 0 counts as 1, anything above 4 as
// 4. Saturates at the largest Duration instead of wrapping. No lock, no
// allocation.
Duration scaled_timeout(Duration limit);
// The same factor for limits kept as a count of milliseconds; saturating.
std::uint64_t scaled_timeout_ms(std::uint64_t milliseconds);
// The factor itself, 1 to 4.
std::uint32_t timeout_factor();

bool auto_reconnect();
std::uint32_t idle_disconnect_minutes();
std::uint32_t timeout_multiplier();
// The name announced to database servers: the stored name trimmed of
// white space, "Orvane" when nothing is left. A fresh copy.
std::string application_name();

}  // namespace orvane::connection_settings
