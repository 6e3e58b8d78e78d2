// Phrases for the wire client's error codes.
#include "core/postgres_wire/wire_error.hpp"

namespace orvane::postgres_wire {

std::string_view describe(WireError error) {
  switch (error) {
    case WireError::none: return "no error";
    case WireError::malformed_length: return "the server sent a message with an impossible length";
    case WireError::message_too_large: return "the server sent a message larger than the allowed limit";
    case WireError::malformed_message: return "the server sent a malformed message";
    case WireError::unexpected_message: return "the server sent a message out of order";
    case WireError::nul_in_string: return "a value to send contains a NUL character";
    case WireError::message_too_long_to_send: return "a message to send is too long for the protocol";
    case WireError::bad_tls_response: return "the server gave an invalid answer to the TLS request";
    case WireError::tls_refused: return "the server does not accept TLS connections";
    case WireError::data_before_tls: return "unencrypted data arrived before the TLS handshake";
    case WireError::server_error: return "the server reported an error";
    case WireError::unsupported_authentication: return "the server asked for an unsupported authentication method";
    case WireError::no_supported_sasl_mechanism: return "the server offered no supported SASL mechanism";
    case WireError::channel_binding_unavailable: return "the server requires channel binding, which needs TLS";
    case WireError::scram_protocol_violation: return "the server broke the SCRAM authentication exchange";
    case WireError::scram_iteration_count_refused: return "the server's SCRAM iteration count is out of range";
    case WireError::scram_server_signature_mismatch: return "the server could not prove it knows the password";
    case WireError::authentication_skipped: return "the server ended authentication before proving it knows the password";
    case WireError::password_missing: return "the server asked for a password and none was given";
    case WireError::io_failure: return "the connection failed";
    case WireError::connection_closed: return "the server closed the connection";
    case WireError::crypto_failure: return "a cryptographic operation failed";
    case WireError::exchange_finished: return "the exchange had already finished";
  }
  return "unknown error";
}

}  // namespace orvane::postgres_wire
