// What an exchange asks its runner to do next. Exchanges never touch a
// socket: the runner performs the action, then resumes the exchange with the
// bytes it read (appended to the InputBuffer) or the transport error.
//
//   write          send `bytes` in full, then resume
//   read           read at least until the buffer holds `needed` bytes (or any
//                  more bytes; the exchange asks again if still short), then resume
//   tls_handshake  run the TLS handshake on the socket, then resume (for
//                  channel binding, hand over the certificate hash first)
//   close          the exchange wants the connection closed (nothing more is useful)
//   done           finished: `failure` is empty on success
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/postgres_wire/wire_error.hpp"
#include "core/secret/secret.hpp"

namespace orvane::postgres_wire {

enum class ActionKind : std::uint8_t { write, read, tls_handshake, close, done };

struct Action {
  ActionKind kind = ActionKind::done;
  // For write: the bytes, wiped when the action is dropped (they may hold a password).
  Secret bytes;
  // For read: how many bytes the input buffer must hold before the exchange can go on.
  std::size_t needed = 0;
  // For done and close: why, when it failed.
  std::optional<WireFailure> failure;

  static Action write(Secret bytes) { return {ActionKind::write, std::move(bytes), 0, std::nullopt}; }
  static Action read(std::size_t needed) { return {ActionKind::read, {}, needed, std::nullopt}; }
  static Action tls_handshake() { return {ActionKind::tls_handshake, {}, 0, std::nullopt}; }
  static Action finished() { return {ActionKind::done, {}, 0, std::nullopt}; }
  static Action failed(WireFailure failure) { return {ActionKind::done, {}, 0, std::move(failure)}; }
  static Action failed(WireError code) { return failed(WireFailure{code, std::nullopt}); }
};

}  // namespace orvane::postgres_wire
