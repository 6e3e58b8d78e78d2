// The identity of a new PostgreSQL session: the server's own account of who
// and where the session is, read once per connection from the identity
// query. The pair (backend_pid, backend_start) names the session in
// pg_stat_activity; queries about it match both ("pid = $1 AND
// backend_start::text = $2"), so a reused process id never matches another
// session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/postgres_wire/client.hpp"

namespace orvane::connections {

// Sent through the simple-query protocol right after start-up.
inline constexpr std::string_view kIdentityQuery =
    "SELECT current_setting('server_version'), current_user, current_database(), activity.pid, "
    "activity.backend_start::text FROM pg_catalog.pg_stat_activity AS activity WHERE activity.pid = "
    "pg_catalog.pg_backend_pid()";

// In the order of the identity query's columns.
struct ConnectIdentity {
  std::string server_version;
  std::string current_user;
  std::string current_database;
  std::int32_t backend_pid = 0;
  std::string backend_start;

  friend bool operator==(const ConnectIdentity&, const ConnectIdentity&) = default;
};

// The identity from the first data row of the answer: none when there is no
// row, a row has fewer than five columns, one of them is NULL, or the
// process id is not a signed 32-bit decimal number (an optional "+" or "-",
// then digits only). Never fails otherwise.
std::optional<ConnectIdentity> connect_identity(const std::vector<postgres_wire::SimpleQueryMessage>& messages);

// A signed 32-bit decimal: optional sign, at least one digit, nothing else.
std::optional<std::int32_t> parse_int32(std::string_view text);

}  // namespace orvane::connections
