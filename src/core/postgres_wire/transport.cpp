// The I/O side of the wire client; see transport.hpp.
#include "core/postgres_wire/transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

namespace orvane::postgres_wire::detail {

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

asio::awaitable<std::size_t> Transport::read_some(asio::mutable_buffer buffer, ErrorCode& error) {
  if (tls_) {
    auto [read_error, count] = co_await tls_->async_read_some(buffer, kTuple);
    error = read_error;
    co_return count;
  }
  auto [read_error, count] = co_await socket_.async_read_some(buffer, kTuple);
  error = read_error;
  co_return count;
}

asio::awaitable<void> Transport::write(asio::const_buffer buffer, ErrorCode& error) {
  if (tls_) {
    auto [write_error, count] = co_await asio::async_write(*tls_, buffer, kTuple);
    error = write_error;
    co_return;
  }
  auto [write_error, count] = co_await asio::async_write(socket_, buffer, kTuple);
  error = write_error;
}

asio::awaitable<void> Transport::start_tls(const tls::TlsConnector& connector, const std::string& host,
                                           ErrorCode& error, std::string& detail, bool& setup_failed) {
  auto session = connector.new_session(host);
  if (!session) {
    setup_failed = true;
    detail = session.error();
    co_return;
  }
  tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, session->release());
  auto [handshake_error] = co_await tls_->async_handshake(asio::ssl::stream_base::client, kTuple);
  error = handshake_error;
  if (error) {
    const long verify = SSL_get_verify_result(tls_->native_handle());
    if (verify != X509_V_OK) {
      detail = X509_verify_cert_error_string(verify);
    } else {
      detail = error.message();
    }
  }
}

asio::awaitable<void> Transport::shutdown() {
  if (tls_) {
    auto [ignored] = co_await tls_->async_shutdown(kTuple);
    (void)ignored;
  }
  ErrorCode ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void Transport::close() {
  ErrorCode ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

std::vector<std::uint8_t> tls_end_point_hash(SSL* ssl) {
  if (ssl == nullptr) return {};
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (certificate == nullptr) return {};
  std::vector<std::uint8_t> hash;
  int digest_nid = NID_undef;
  int key_nid = NID_undef;
  if (OBJ_find_sigid_algs(X509_get_signature_nid(certificate), &digest_nid, &key_nid) == 1) {
    const EVP_MD* digest = nullptr;
    if (digest_nid == NID_md5 || digest_nid == NID_sha1) {
      digest = EVP_sha256();
    } else if (digest_nid != NID_undef) {
      digest = EVP_get_digestbynid(digest_nid);
    }
    if (digest != nullptr) {
      std::array<unsigned char, EVP_MAX_MD_SIZE> buffer{};
      unsigned int size = 0;
      if (X509_digest(certificate, digest, buffer.data(), &size) == 1) hash.assign(buffer.begin(), buffer.begin() + size);
    }
  }
  X509_free(certificate);
  return hash;
}

Watchdog::Watchdog(Strand strand, std::shared_ptr<Transport> transport, std::chrono::milliseconds limit)
    : timer_(strand) {
  timer_.expires_after(limit);
  timer_.async_wait([transport = std::move(transport), fired = fired_](const ErrorCode& error) {
    if (error) return;
    *fired = true;
    transport->close();
  });
}

void Watchdog::disarm() { timer_.cancel(); }

DriverError io_error(IoKind kind, std::string text) {
  DriverError error;
  error.io = kind;
  error.protocol = WireError::io_failure;
  error.closed = true;
  error.text = std::move(text);
  return error;
}

DriverError io_error_from(const ErrorCode& error, std::string_view doing, bool timed_out) {
  if (timed_out) return io_error(IoKind::timed_out, "the connection attempt timed out");
  IoKind kind = IoKind::other;
  if (error == asio::error::connection_refused) {
    kind = IoKind::refused;
  } else if (error == asio::error::timed_out) {
    kind = IoKind::timed_out;
  } else if (error == boost::system::errc::address_not_available) {
    kind = IoKind::address_not_available;
  } else if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again) {
    kind = IoKind::not_found;
  }
  return io_error(kind, "could not " + std::string(doing) + ": " + error.message());
}

DriverError wire_error(WireFailure failure) {
  DriverError error;
  error.protocol = failure.code;
  error.closed = true;
  switch (failure.code) {
    case WireError::password_missing: error.password_missing = true; break;
    case WireError::tls_refused: error.tls = TlsFailure::refused; break;
    case WireError::data_before_tls:
    case WireError::bad_tls_response: error.tls = TlsFailure::handshake; break;
    default: break;
  }
  if (failure.code == WireError::connection_closed) error.io = IoKind::other;
  error.server = std::move(failure.server);
  error.text = std::string(describe(failure.code));
  return error;
}

DriverError closed_error(std::string text) {
  DriverError error;
  error.protocol = WireError::connection_closed;
  error.io = IoKind::other;
  error.closed = true;
  error.text = std::move(text);
  return error;
}

void configure_socket(tcp::socket& socket) {
  ErrorCode ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  const int idle = static_cast<int>(kKeepaliveIdle.count());
  const int interval = static_cast<int>(kKeepaliveInterval.count());
  const int probes = kKeepaliveProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void AbortLatch::fire() {
  if (finished) return;
  fired = true;
  if (auto open = transport.lock()) open->close();
}

asio::awaitable<Result<std::shared_ptr<Transport>, DriverError>> open_tcp(Strand strand,
                                                                          const SocketSettings& settings,
                                                                          std::unique_ptr<Watchdog>& watchdog,
                                                                          const std::shared_ptr<AbortLatch>& latch) {
  ErrorCode parse_error;
  const auto address = asio::ip::make_address(settings.address, parse_error);
  if (parse_error) {
    co_return fail(io_error(IoKind::address_not_available, "the server address is not a numeric IP address"));
  }
  auto transport = std::make_shared<Transport>(tcp::socket(strand));
  if (latch) {
    if (latch->fired) co_return fail(io_error(IoKind::other, "the connection attempt was abandoned"));
    latch->transport = transport;
  }
  watchdog = std::make_unique<Watchdog>(strand, transport, settings.connect_timeout);
  const tcp::endpoint endpoint(address, settings.port);
  auto [connect_error] = co_await transport->socket().async_connect(endpoint, kTuple);
  if (connect_error) co_return fail(io_error_from(connect_error, "connect to the server", watchdog->fired()));
  configure_socket(transport->socket());
  co_return transport;
}

}  // namespace orvane::postgres_wire::detail
