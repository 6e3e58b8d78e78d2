// What the back end tells the window about connections:
//   ConnectionSummary       a connection just opened and checked (the reply
//                           of the test commands; carried by every opened
//                           connection until it is registered);
//   ConnectionVerification  how that connection is secured;
//   SshHostKeyPrompt        an SSH host key waiting for the user's decision.
// All three are written only, as compact objects with keys in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace orvane::contracts {

struct ConnectionVerification {
  // As the server reported it; null when it is not known.
  std::optional<bool> encrypted;
  // The reported TLS protocol text; null when missing or blank.
  std::optional<std::string> protocol;
  // How the server certificate is checked: "full" (chain and host name),
  // "ca" (chain only) or "none" (not checked, no TLS, or the server reports
  // the session as unencrypted).
  std::string certificate;
  // Name of the CA file used; null when certificate is "none" or there is
  // no CA file.
  std::optional<std::string> ca_file;
  // The TLS files include a client certificate and the session is not
  // reported as unencrypted.
  bool client_certificate = false;
  // SSH hops on the way to the server: 0 without a tunnel, at most 255.
  std::uint8_t ssh_hops = 0;
  // The request's password source, trimmed; null when blank.
  std::optional<std::string> password_source;

  friend bool operator==(const ConnectionVerification&, const ConnectionVerification&) = default;
};
ORVANE_RECORD(ConnectionVerification, encrypted, protocol, certificate, ca_file, client_certificate, ssh_hops,
              password_source)

// The facts an engine's opener gathers about the connection it opened.
struct ConnectionSummaryFields {
  std::string engine;    // "postgresql", "mysql", "mariadb", "sqlite", "sqlserver"
  std::string host;      // for a SQLite file: its folder
  std::uint16_t port = 0;  // 0 for a file
  std::string database;  // for a SQLite file: its name
  std::string username;  // empty for a file
  std::string server_version;
  std::optional<std::string> session_id;  // the openers leave it empty
  // Whole milliseconds from the start of the opening until these facts were
  // gathered, saturating at the largest 64-bit value.
  std::uint64_t elapsed_ms = 0;
};

struct ConnectionSummary {
  std::optional<std::string> session_id;
  std::string engine;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string server_version;
  // "{database} · {host}".
  std::string display_label;
  std::uint64_t elapsed_ms = 0;
  std::string state = "connected";
  // Filled in by the opener after from_fields; SQLite summaries have none.
  // Left out of the written object when empty.
  json::Omittable<ConnectionVerification> verification;

  // Moves the facts over, builds the display label; state "connected", no
  // verification yet.
  static ConnectionSummary from_fields(ConnectionSummaryFields fields);
};
ORVANE_RECORD(ConnectionSummary, session_id, engine, host, port, database, username, server_version, display_label,
              elapsed_ms, state, verification)

// The label shown for a connection: the database, " · " (U+00B7 between
// blanks), then the host.
std::string connection_display_label(std::string_view database, std::string_view host);

struct SshHostKeyPrompt {
  std::string host;  // the SSH server
  std::uint16_t port = 0;
  std::string algorithm;    // the host key's algorithm name
  std::string fingerprint;  // as the SSH tunnel code shows it
};
ORVANE_RECORD(SshHostKeyPrompt, host, port, algorithm, fingerprint)

}  // namespace orvane::contracts
