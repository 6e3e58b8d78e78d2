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
//
// The application name and SQL: the name is the user's text, so it never
// becomes part of a statement's text. A PostgreSQL connection announces it
// as the start-up parameter "application_name" with the value
// startup_application_name(); a statement that looks for Orvane's own
// sessions binds kept_application_name(application_name()) as a parameter
// ("... WHERE application_name = $1"), since the server keeps a shortened
// form of long or non-ASCII names.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace orvane::contracts::settings {
struct ConnectionsSafetySettings;
}

namespace orvane::connection_settings {

// A text behind a read-write lock: replaced whole under the write lock,
// copied out under the read lock.
class GuardedText {
 public:
  constexpr GuardedText() = default;
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  std::string read() const;
  void replace(std::string text);

 private:
  mutable std::shared_mutex lock_;
  std::string text_;
};

// The process-wide values, constant-initialised, so they hold their initial
// values before any other code runs. The scalars are read and written with
// relaxed order: no reader needs two of them to agree.
extern constinit std::atomic<std::uint32_t> TIMEOUT_MULTIPLIER;  // initially 1
extern constinit std::atomic<bool> AUTO_RECONNECT;               // initially false
extern constinit std::atomic<std::uint32_t> IDLE_DISCONNECT_MINUTES;  // initially 0
extern constinit GuardedText APPLICATION_NAME;                   // initially empty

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

// The value of the PostgreSQL start-up parameter "application_name":
// application_name() with any NUL byte replaced by "?". The start-up message
// ends each text with a NUL, so a NUL inside the name would start another
// parameter of the user's choosing; the server would have replaced that
// byte by "?" anyway.
std::string startup_application_name();

// The form a PostgreSQL server keeps of an announced name, as sessions show
// it (pg_stat_activity.application_name, current_setting): cut to at most
// 63 bytes at a UTF-8 character boundary, then every byte outside printable
// ASCII (32 to 126) replaced by "?". Compare sessions' names with this form,
// bound as a parameter.
std::string kept_application_name(std::string_view name);

}  // namespace orvane::connection_settings
