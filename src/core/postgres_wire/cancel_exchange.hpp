// The CancelRequest exchange on a new connection, sans I/O (action.hpp):
// TLS negotiated as the session did, then the 16-byte request; no answer is
// read (the server closes the connection).
//
//   initial --(tls disable)--> sent        [write CancelRequest]
//   initial --(prefer/require)--> tls_answer [write SSLRequest]
//   tls_answer --'S'--> tls_handshake      [tls_handshake action]
//   tls_answer --'N', prefer--> sent       [write CancelRequest]
//   tls_handshake --> sent                 [write CancelRequest]
//   sent --> done
//   tls_answer --'N', require / other byte--> done (failure)
//
// CancelRequest layout (no type byte):
//   OFFSET SIZE DESCRIPTION
//   0      4    length: 16
//   4      4    request code 80877102 (1234 << 16 | 5678)
//   8      4    backend process id
//   12     4    secret key
#pragma once

#include <cstdint>

#include "core/postgres_wire/action.hpp"
#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/startup_exchange.hpp"

namespace orvane::postgres_wire {

class CancelExchange {
 public:
  CancelExchange(TlsRequest tls, std::uint32_t process_id, std::uint32_t secret_key)
      : tls_(tls), process_id_(process_id), secret_key_(secret_key) {}

  [[nodiscard]] Action resume(InputBuffer& input, WireError transport_error = WireError::none);
  // For the runner's channel-binding hook; cancel requests carry none.
  void set_tls_end_point(const std::vector<std::uint8_t>& /*hash*/) {}
  // Whether TLS was negotiated.
  bool tls() const { return tls_used_; }

 private:
  enum class State : std::uint8_t { initial, tls_answer, tls_handshake, sent, done };
  Action finish(std::optional<WireError> failure);
  Action send_cancel();

  TlsRequest tls_;
  std::uint32_t process_id_;
  std::uint32_t secret_key_;
  State state_ = State::initial;
  bool tls_used_ = false;
};

}  // namespace orvane::postgres_wire
