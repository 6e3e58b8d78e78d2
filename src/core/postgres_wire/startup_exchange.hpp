// The start-up and authentication exchange of a PostgreSQL connection:
// optional TLS request, StartupMessage, authentication (trust, cleartext,
// MD5, SCRAM-SHA-256 and SCRAM-SHA-256-PLUS), then ParameterStatus and
// BackendKeyData up to the first ReadyForQuery. Sans I/O; see action.hpp.
//
// States and the transitions resume() performs:
//
//   initial --(tls disable)--> authenticating         [write StartupMessage]
//   initial --(tls prefer/require)--> tls_answer      [write SSLRequest]
//   tls_answer --'S'--> tls_handshake                 [tls_handshake action]
//   tls_answer --'N', prefer--> authenticating        [write StartupMessage]
//   tls_handshake --> authenticating                  [write StartupMessage]
//   authenticating --cleartext/MD5--> authenticating  [write PasswordMessage]
//   authenticating --SASL--> sasl_continue            [write SASLInitialResponse]
//   sasl_continue --SASLContinue--> sasl_final        [write SASLResponse]
//   sasl_final --SASLFinal, verified--> authenticating
//   authenticating --AuthenticationOk--> after_auth
//   after_auth --ReadyForQuery--> done
//   any --ErrorResponse, transport error, bad or unexpected message--> done (failure)
//
// A server that starts SCRAM must finish it with a correct server signature
// before AuthenticationOk; one that skips or fakes that step fails with
// authentication_skipped or scram_server_signature_mismatch.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/postgres_wire/action.hpp"
#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/scram.hpp"
#include "core/secret/secret.hpp"

namespace orvane::postgres_wire {

enum class TlsRequest : std::uint8_t {
  disable,  // never ask for TLS
  prefer,   // ask; go on in plain text if the server declines
  require,  // ask; fail with tls_refused if the server declines
};

struct StartupConfig {
  std::string user;
  std::string database;  // empty: not sent (the server uses the user name)
  std::string application_name;
  // Further start-up parameters, sent after the three above in this order.
  std::vector<std::pair<std::string, std::string>> options;
  std::optional<Secret> password;
  TlsRequest tls = TlsRequest::disable;
  FrameLimits limits;
  // Tests only: a fixed SCRAM client nonce. Empty: random from the OS.
  std::string scram_nonce;
};

// What the server told us during start-up.
struct SessionStart {
  std::map<std::string, std::string> parameters;  // ParameterStatus, last value wins
  std::optional<BackendKeyData> key;              // for CancelRequest; absent if the server sent none
  TransactionStatus status = TransactionStatus::idle;
  std::vector<ServerMessage> notices;             // server text
  bool tls = false;                               // the server accepted TLS
  bool channel_bound = false;                     // SCRAM-SHA-256-PLUS was used
  std::uint32_t auth_code = 0;                    // AuthCode of the method used (0: none needed)
  std::vector<std::string> unrecognized_options;  // from NegotiateProtocolVersion
};

class StartupExchange {
 public:
  explicit StartupExchange(StartupConfig config);

  // Drives the exchange: call first with an empty buffer and no error, then
  // after each action with the buffer (and the transport error, if any).
  [[nodiscard]] Action resume(InputBuffer& input, WireError transport_error = WireError::none);

  // After the tls_handshake action: the tls-server-end-point hash of the
  // server certificate (RFC 5929), enabling SCRAM-SHA-256-PLUS. Empty if unknown.
  void set_tls_end_point(std::vector<std::uint8_t> certificate_hash);

  // Valid once resume() returned done without failure.
  const SessionStart& session() const { return session_; }

 private:
  enum class State : std::uint8_t {
    initial, tls_answer, tls_handshake, authenticating, sasl_continue, sasl_final, after_auth, done
  };

  Action fail_with(WireFailure failure);
  Action fail_with(WireError code) { return fail_with(WireFailure{code, std::nullopt}); }
  Action send(Result<std::vector<std::uint8_t>, WireError> message);
  Action send_startup();
  // Each returns the next action, or nothing when the message was taken in
  // and the next buffered one should be looked at.
  std::optional<Action> on_message(const Frame& frame);
  std::optional<Action> on_authentication(const Authentication& auth);

  StartupConfig config_;
  State state_ = State::initial;
  SessionStart session_;
  std::vector<std::uint8_t> end_point_hash_;
  std::unique_ptr<ScramClient> scram_;
  bool scram_verified_ = false;
  bool password_sent_ = false;
};

}  // namespace orvane::postgres_wire
