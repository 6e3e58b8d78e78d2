// Which stored secrets a re-save of a server profile may use for its
// connection test. The window never holds a profile's stored secrets: it
// edits a stored profile with blank ones (and "Stored" flags in their
// place). Before the save connects, each blank secret is taken from the
// stored profile, but only while the endpoint it belongs to is unchanged:
//
//   secret                        endpoint that must be unchanged
//   SSH tunnel secret             tunnel host (trimmed), port, user (trimmed),
//                                 auth method (exact)
//   jump host secret, position i  the same four of the stored hop at i
//   client-certificate password   the certificate path (trimmed)
//   database password             engine, host (trimmed), port, user
//                                 (trimmed), and the SSH tunnel's host
//                                 (trimmed) and port (or no tunnel on both)
//
// A secret is blank when absent or the empty text (white space is a
// secret). The database password is never taken when the request gets it
// elsewhere: a password source, cloud sign-in or SQL Server Windows
// authentication. The store applies the same password rule when it writes
// (ProfileStore::save_profile): a password that was not reused because its
// endpoint changed is not kept for the new endpoint either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/profiles.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::profiles {

// Where a database password is sent.
struct PasswordEndpoint {
  std::string engine;
  std::string host;  // trimmed
  std::uint16_t port = 0;
  std::string username;  // trimmed
  // The SSH tunnel's trimmed host and port; none without a tunnel.
  std::optional<std::pair<std::string, std::uint16_t>> tunnel;

  friend bool operator==(const PasswordEndpoint&, const PasswordEndpoint&) = default;
};

PasswordEndpoint password_endpoint(const contracts::PostgresConnectionRequest& request, std::string_view engine);
PasswordEndpoint password_endpoint(const SavedProfile& profile);

// Whether the request's database password comes from somewhere other than
// the password field: a password source, cloud sign-in, or SQL Server
// Windows authentication.
bool password_comes_elsewhere(const contracts::PostgresConnectionRequest& request, std::string_view engine);

// Whether filling the request's blank secrets needs the stored profile: an
// update ("profileId") with a blank tunnel or jump-host secret, a blank
// client-certificate password beside a certificate path, or a blank
// password that is not got elsewhere.
bool needs_saved_secrets(const contracts::SavePostgresProfileRequest& request, std::string_view engine);

// Fills the request's blank secrets from the stored profile where their
// endpoints are unchanged (table above). Nothing else of the request changes.
void fill_saved_secrets(contracts::SavePostgresProfileRequest& request, const SavedProfile& stored,
                        std::string_view engine);

}  // namespace orvane::profiles
