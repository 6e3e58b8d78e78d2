// Errors of the PostgreSQL wire client, as values. Every failure of a decoder,
// an encoder or an exchange is one WireError code plus, when the server said
// something, the server's own message kept apart from ours: server text can
// hold user data (names, values from a failed row) and must be handled as such.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::postgres_wire {

enum class WireError : std::uint8_t {
  // No error.
  none,
  // A frame's length field is below the 4 bytes the field itself takes.
  malformed_length,
  // A frame is longer than the limit for its kind; nothing was allocated for it.
  message_too_large,
  // A message body does not match its layout (too short, bytes left over, bad count or value).
  malformed_message,
  // A message arrived that the current step of the exchange does not allow.
  unexpected_message,
  // A string to send holds a NUL byte, which would end it early and change the message.
  nul_in_string,
  // A message to send would not fit its length or count fields.
  message_too_long_to_send,
  // The server answered the TLS request with neither 'S' nor 'N'.
  bad_tls_response,
  // The server declined TLS while the caller requires it.
  tls_refused,
  // Plain bytes followed the server's TLS acceptance: someone injected them before the handshake.
  data_before_tls,
  // The server sent ErrorResponse; WireFailure::server holds its fields.
  server_error,
  // The server asked for an authentication method this client does not do (Kerberos, GSS, SSPI, ...).
  unsupported_authentication,
  // The server offered no SASL mechanism this client supports.
  no_supported_sasl_mechanism,
  // The server offered only channel-bound SCRAM but there is no TLS certificate hash to bind to.
  channel_binding_unavailable,
  // The server's SCRAM message is malformed or does not continue our exchange (nonce, salt, attributes).
  scram_protocol_violation,
  // The SCRAM iteration count is below 4096 or above the client's cap.
  scram_iteration_count_refused,
  // The server's SCRAM signature is wrong, or it answered with an error: it did not prove it knows the password.
  scram_server_signature_mismatch,
  // The server reported authentication done without finishing the SCRAM exchange it started.
  authentication_skipped,
  // The server asked for a password and none was supplied.
  password_missing,
  // The transport failed while reading, writing or in the TLS handshake (reported by the runner).
  io_failure,
  // The peer closed the connection before the exchange was complete (reported by the runner).
  connection_closed,
  // An OpenSSL primitive (random bytes, hash, HMAC, PBKDF2) failed.
  crypto_failure,
  // The exchange was resumed after it had already finished.
  exchange_finished,
};

// A short English phrase for logs and our own error text; never holds server text.
std::string_view describe(WireError error);

// Fields of ErrorResponse and NoticeResponse. Everything here is the server's
// text: it may quote user data, so it is never mixed into our own messages.
struct ServerMessage {
  std::string severity;               // 'S': localised severity ("ERROR", "FATAL", "NOTICE", ...)
  std::string severity_nonlocalized;  // 'V': the same, never translated
  std::string code;                   // 'C': SQLSTATE, five characters
  std::string message;                // 'M': primary text
  std::string detail;                 // 'D'
  std::string hint;                   // 'H'
  std::string position;               // 'P': 1-based character position in the query, as text
  std::string internal_position;      // 'p'
  std::string internal_query;         // 'q'
  std::string where;                  // 'W': context
  std::string schema;                 // 's'
  std::string table;                  // 't'
  std::string column;                 // 'c'
  std::string data_type;              // 'd'
  std::string constraint;             // 'n'
  std::string file;                   // 'F': server source file
  std::string line;                   // 'L'
  std::string routine;                // 'R'
};

// What an exchange hands back when it fails.
struct WireFailure {
  WireError code = WireError::none;
  // Set when code is server_error: the server's own words.
  std::optional<ServerMessage> server;
};

}  // namespace orvane::postgres_wire
