// The I/O side of the wire client (private to src/core/postgres_wire): a TCP
// stream, optionally wrapped in TLS, and the one runner that drives any
// sans-I/O exchange (action.hpp) over it. Time limits are applied here once
// for every exchange: a watchdog closes the socket when the limit passes,
// which ends whatever operation was waiting, and the failure reads as
// IoKind::timed_out.
//
// Everything on a Transport runs on one strand (the connection's), so the
// watchdog, the driver's reader and its writer never touch the socket at
// the same time.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/postgres_wire/action.hpp"
#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/client.hpp"

namespace orvane::postgres_wire::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using ErrorCode = boost::system::error_code;

class Transport {
 public:
  explicit Transport(tcp::socket socket) : socket_(std::move(socket)) {}

  tcp::socket& socket() { return socket_; }
  bool tls() const { return tls_ != nullptr; }
  SSL* ssl() { return tls_ ? tls_->native_handle() : nullptr; }

  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer, ErrorCode& error);
  asio::awaitable<void> write(asio::const_buffer buffer, ErrorCode& error);
  // Wraps the socket in TLS for `host` and runs the handshake. On failure
  // `error` is set and the reason is in `detail` (our words or OpenSSL's).
  asio::awaitable<void> start_tls(const tls::TlsConnector& connector, const std::string& host, ErrorCode& error,
                                  std::string& detail, bool& setup_failed);
  // Ends TLS (when on) and the sending side; errors are ignored.
  asio::awaitable<void> shutdown();
  void close();

 private:
  tcp::socket socket_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
};

// The tls-server-end-point hash of the peer certificate (RFC 5929): the
// certificate's signature hash, SHA-256 for MD5 and SHA-1; empty when there
// is no certificate or its hash is not a single digest.
std::vector<std::uint8_t> tls_end_point_hash(SSL* ssl);

// Closes the transport when `limit` passes, unless disarmed first.
class Watchdog {
 public:
  Watchdog(Strand strand, std::shared_ptr<Transport> transport, std::chrono::milliseconds limit);
  ~Watchdog() { disarm(); }
  void disarm();
  bool fired() const { return *fired_; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> fired_ = std::make_shared<bool>(false);
};

// Errors in our words.
DriverError io_error(IoKind kind, std::string text);
DriverError io_error_from(const ErrorCode& error, std::string_view doing, bool timed_out);
DriverError wire_error(WireFailure failure);
DriverError closed_error(std::string text);

// The caller's cancellation of a connect or cancel request, carried to the
// strand the work runs on. Boost 1.81's co_spawn forwards cancellation to
// another executor as a queued call holding a raw pointer to a signal that
// may be gone by the time it runs, so we never let it forward: the caller
// posts `fire()` to the strand with this shared latch instead, which closes
// the transport being set up (as the time limit does). Touched on the
// strand only.
struct AbortLatch {
  bool fired = false;
  // Set once the work is over: a late fire() closes nothing.
  bool finished = false;
  std::weak_ptr<Transport> transport;

  void fire();
  void finish() {
    finished = true;
    transport.reset();
  }
};

// TCP connect to `settings.address:port` within the watchdog's limit, with
// keepalive and no Nagle delay. A fired `latch` (may be null) closes it.
asio::awaitable<Result<std::shared_ptr<Transport>, DriverError>> open_tcp(Strand strand,
                                                                          const SocketSettings& settings,
                                                                          std::unique_ptr<Watchdog>& watchdog,
                                                                          const std::shared_ptr<AbortLatch>& latch);
// Keepalive (kKeepalive*) and TCP_NODELAY on an open socket.
void configure_socket(tcp::socket& socket);

// The runner: performs the exchange's actions on the transport until done.
// TLS handshakes use `connector` for `host`; the certificate hash is handed
// to the exchange for channel binding.
template <class Exchange>
asio::awaitable<Status<DriverError>> run_exchange(Transport& transport, InputBuffer& input, Exchange& exchange,
                                                  const std::optional<tls::TlsConnector>& connector,
                                                  const std::string& host, const Watchdog* watchdog) {
  std::array<std::uint8_t, 16 * 1024> chunk{};
  WireError transport_error = WireError::none;
  std::optional<DriverError> io_failure;
  while (true) {
    Action action = exchange.resume(input, transport_error);
    if (io_failure) co_return fail(std::move(*io_failure));
    switch (action.kind) {
      case ActionKind::done:
        if (action.failure) co_return fail(wire_error(std::move(*action.failure)));
        co_return ok();
      case ActionKind::close:
        transport.close();
        co_return fail(wire_error(action.failure.value_or(WireFailure{WireError::connection_closed, std::nullopt})));
      case ActionKind::write: {
        ErrorCode error;
        co_await transport.write(asio::buffer(action.bytes.data(), action.bytes.size()), error);
        if (error) {
          io_failure = io_error_from(error, "write to the server", watchdog && watchdog->fired());
          transport_error = WireError::io_failure;
        }
        break;
      }
      case ActionKind::read: {
        ErrorCode error;
        const std::size_t count = co_await transport.read_some(asio::buffer(chunk), error);
        if (error) {
          io_failure = error == asio::error::eof && !(watchdog && watchdog->fired())
                           ? closed_error("the server closed the connection")
                           : io_error_from(error, "read from the server", watchdog && watchdog->fired());
          transport_error = error == asio::error::eof ? WireError::connection_closed : WireError::io_failure;
          break;
        }
        input.append(Bytes(chunk.data(), count));
        break;
      }
      case ActionKind::tls_handshake: {
        if (!connector) {
          DriverError failure = closed_error("TLS was accepted but no TLS settings were given");
          failure.tls = TlsFailure::setup;
          co_return fail(std::move(failure));
        }
        ErrorCode error;
        std::string detail;
        bool setup_failed = false;
        co_await transport.start_tls(*connector, host, error, detail, setup_failed);
        if (error || setup_failed) {
          DriverError failure;
          if (watchdog && watchdog->fired()) {
            failure = io_error(IoKind::timed_out, "the connection attempt timed out");
          } else {
            failure.tls = setup_failed ? TlsFailure::setup : TlsFailure::handshake;
            failure.text = "the TLS handshake failed: " + detail;
          }
          failure.closed = true;
          co_return fail(std::move(failure));
        }
        exchange.set_tls_end_point(tls_end_point_hash(transport.ssl()));
        break;
      }
    }
  }
}

}  // namespace orvane::postgres_wire::detail
