// The CancelRequest exchange; see cancel_exchange.hpp.
#include "core/postgres_wire/cancel_exchange.hpp"

#include "core/postgres_wire/frontend_messages.hpp"

namespace orvane::postgres_wire {

Action CancelExchange::finish(std::optional<WireError> failure) {
  state_ = State::done;
  if (failure) return Action::failed(*failure);
  return Action::finished();
}

Action CancelExchange::send_cancel() {
  state_ = State::sent;
  return Action::write(Secret::from_bytes(encode_cancel_request(process_id_, secret_key_)));
}

Action CancelExchange::resume(InputBuffer& input, WireError transport_error) {
  if (state_ == State::done) return Action::failed(WireError::exchange_finished);
  if (transport_error != WireError::none) return finish(transport_error);
  switch (state_) {
    case State::initial:
      if (tls_ == TlsRequest::disable) return send_cancel();
      state_ = State::tls_answer;
      return Action::write(Secret::from_bytes(encode_ssl_request()));
    case State::tls_answer: {
      if (input.size() < 1) return Action::read(1);
      const auto answer = input.available()[0];
      input.consume(1);
      if (answer == 'S') {
        if (input.size() > 0) return finish(WireError::data_before_tls);
        tls_used_ = true;
        state_ = State::tls_handshake;
        return Action::tls_handshake();
      }
      if (answer == 'N') {
        if (tls_ == TlsRequest::require) return finish(WireError::tls_refused);
        return send_cancel();
      }
      return finish(WireError::bad_tls_response);
    }
    case State::tls_handshake:
      return send_cancel();
    case State::sent:
      return finish(std::nullopt);
    case State::done:
      break;
  }
  return finish(WireError::exchange_finished);
}

}  // namespace orvane::postgres_wire
