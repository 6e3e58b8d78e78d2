// The wire client's runner and driver over a real loopback socket against a
// scripted server (a thread with blocking sockets that plays the server's
// side byte for byte): pipelined requests answered in order, an abandoned
// request drained so the next one gets its own answer, streamed rows with a
// small window, notices and notifications, and the hostile cases: a
// malformed or oversized message, a server that stalls mid-frame or closes,
// the connection aborted with requests queued, a connect that stalls or is
// refused, and the CancelRequest bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/connections/postgres_cancel.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/postgres_wire/frontend_messages.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"

namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
namespace asio = boost::asio;
using Buf = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

void put_u32(Buf& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put_i16(Buf& out, std::int16_t value) {
  out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void put_str(Buf& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}
Buf frame(char type, const Buf& body = {}) {
  Buf out{static_cast<std::uint8_t>(type)};
  put_u32(out, static_cast<std::uint32_t>(body.size() + 4));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Buf row_description(std::size_t columns) {
  Buf body;
  put_i16(body, static_cast<std::int16_t>(columns));
  for (std::size_t column_idx = 0; column_idx < columns; ++column_idx) {
    put_str(body, "c" + std::to_string(column_idx));
    put_u32(body, 0);
    put_i16(body, 0);
    put_u32(body, 25);
    put_i16(body, -1);
    put_u32(body, 0xffffffff);
    put_i16(body, 0);
  }
  return frame('T', body);
}
Buf data_row(std::vector<std::string> values) {
  Buf body;
  put_i16(body, static_cast<std::int16_t>(values.size()));
  for (const auto& value : values) {
    put_u32(body, static_cast<std::uint32_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
  }
  return frame('D', body);
}
Buf command_complete(std::string_view tag) {
  Buf body;
  put_str(body, tag);
  return frame('C', body);
}
Buf ready() { return frame('Z', Buf{'I'}); }
Buf server_message(char type, std::string_view severity, std::string_view code, std::string_view message) {
  Buf body;
  body.push_back('S');
  put_str(body, severity);
  body.push_back('C');
  put_str(body, code);
  body.push_back('M');
  put_str(body, message);
  body.push_back(0);
  return frame(type, body);
}
Buf notification(std::string_view channel, std::string_view payload) {
  Buf body;
  put_u32(body, 7);
  put_str(body, channel);
  put_str(body, payload);
  return frame('A', body);
}
Buf concat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// A simple query's answer: one column, one row holding `value`.
Buf answer_with(std::string_view value) {
  return concat({row_description(1), data_row({std::string(value)}), command_complete("SELECT 1"), ready()});
}

// The server's side of one connection, blocking, in a thread of its own.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(const Buf& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return false;
      sent += static_cast<std::size_t>(count);
    }
    return true;
  }
  // Reads exactly `count` bytes; empty when the client closed first.
  Buf read_exact(std::size_t count) {
    Buf out(count);
    std::size_t got = 0;
    while (got < count) {
      const auto n = ::recv(fd_, out.data() + got, count - got, 0);
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    return out;
  }
  // One typed frontend message (type byte + length + body); the type only.
  char read_message() {
    auto head = read_exact(5);
    if (head.empty()) return 0;
    const std::uint32_t length = (std::uint32_t{head[1]} << 24) | (std::uint32_t{head[2]} << 16) |
                                 (std::uint32_t{head[3]} << 8) | head[4];
    if (length > 4 && read_exact(length - 4).empty()) return 0;
    return static_cast<char>(head[0]);
  }
  // The untyped start-up packet, then trust login.
  bool accept_startup() {
    auto head = read_exact(4);
    if (head.empty()) return false;
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | head[3];
    if (read_exact(length - 4).empty()) return false;
    Buf auth_ok;
    put_u32(auth_ok, 0);
    Buf key;
    put_u32(key, 4242);
    put_u32(key, 77);
    Buf version;
    put_str(version, "server_version");
    put_str(version, "15.0");
    return send(concat({frame('R', auth_ok), frame('S', version), frame('K', key), ready()}));
  }
  // Waits for the client to close its side.
  void await_close() {
    std::uint8_t byte = 0;
    while (::recv(fd_, &byte, 1, 0) > 0) {
    }
  }

 private:
  int fd_;
};

// A listening socket on 127.0.0.1 whose one connection is played by `script`.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Peer&)> script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      Peer peer(fd);
      script(peer);
    });
  }
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

pw::ConnectOptions options_for(std::uint16_t port, std::chrono::milliseconds limit = 5000ms) {
  pw::ConnectOptions options;
  options.socket.host_name = "localhost";
  options.socket.address = "127.0.0.1";
  options.socket.port = port;
  options.socket.connect_timeout = limit;
  options.tls_mode = pw::TlsMode::disable;
  options.user = "tester";
  options.database = "app";
  return options;
}

// A connected client with its driver running.
struct Running {
  std::shared_ptr<pw::Client> client;
  std::function<void()> abort;
  std::shared_ptr<orvane::sql_run_feedback::PostgresNotices> notices;
  pw::CancelToken token;
};

Running open(rt::Runtime& runtime, std::uint16_t port) {
  auto opened = runtime.block_on(pw::connect(options_for(port)));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().text);
  Running running;
  running.client = opened->client;
  running.token = opened->cancel_token;
  running.notices = std::make_shared<orvane::sql_run_feedback::PostgresNotices>();
  running.abort = std::move(opened->half).spawn(running.notices);
  return running;
}

std::string first_cell(const pw::SimpleQueryResult& result) {
  for (const auto& message : result.messages) {
    if (const auto* row = std::get_if<pw::QueryRow>(&message)) return row->cells.at(0).value_or("NULL");
  }
  return "";
}

// co_spawn needs a default-constructible value; Result has none.
template <class T>
rt::Task<std::optional<T>> boxed(rt::Task<T> task) {
  co_return co_await std::move(task);
}

rt::Task<std::pair<orvane::Result<pw::SimpleQueryResult, pw::DriverError>,
                   orvane::Result<pw::SimpleQueryResult, pw::DriverError>>>
two_at_once(std::shared_ptr<pw::Client> client) {
  auto executor = co_await asio::this_coro::executor;
  // Both issued before either is awaited: the writer sends them together.
  auto first = asio::co_spawn(executor, boxed(client->simple_query("SELECT 'one'")), asio::use_future);
  auto second = asio::co_spawn(executor, boxed(client->simple_query("SELECT 'two'")), asio::use_future);
  while (first.wait_for(0s) != std::future_status::ready || second.wait_for(0s) != std::future_status::ready) {
    co_await rt::sleep_for(5ms);
  }
  co_return std::make_pair(std::move(*first.get()), std::move(*second.get()));
}

template <class T>
bool eventually(T condition) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

}  // namespace

TEST(PostgresWireDriver, pipelines_requests_and_matches_answers_in_order) {
  std::atomic<bool> both_before_answer{false};
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    // Both queries arrive before anything is answered.
    if (peer.read_message() != 'Q' || peer.read_message() != 'Q') return;
    both_before_answer = true;
    peer.send(concat({answer_with("one"), answer_with("two")}));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  EXPECT_EQ(running.client->parameter("server_version"), "15.0");
  EXPECT_EQ(running.token.process_id, 4242);
  EXPECT_EQ(running.token.secret_key, 77);
  auto [first, second] = runtime.block_on(two_at_once(running.client));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(both_before_answer.load());
  EXPECT_EQ(first_cell(*first), "one");
  EXPECT_EQ(first_cell(*second), "two");
  running.abort();
}

TEST(PostgresWireDriver, abandoned_request_is_drained_and_the_next_gets_its_own_answer) {
  std::promise<void> first_seen;
  std::promise<void> release_first;
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;
    first_seen.set_value();
    release_first.get_future().wait();
    if (peer.read_message() != 'Q') return;
    peer.send(concat({answer_with("stale"), answer_with("fresh")}));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  asio::cancellation_signal signal;
  std::atomic<bool> first_ended{false};
  asio::co_spawn(runtime.executor(), boxed(running.client->simple_query("SELECT 'stale'")),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, auto) { first_ended = true; }));
  first_seen.get_future().wait();
  // Cancel the waiting task: the request is abandoned, not forgotten.
  asio::post(runtime.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
  ASSERT_TRUE(eventually([&] { return first_ended.load(); }));
  auto pending = std::async(std::launch::async, [&] { return runtime.block_on(running.client->simple_query("SELECT 'fresh'")); });
  std::this_thread::sleep_for(20ms);
  release_first.set_value();
  auto second = pending.get();
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(first_cell(*second), "fresh");
  EXPECT_FALSE(running.client->is_closed());
  running.abort();
}

TEST(PostgresWireDriver, streams_rows_in_batches_and_an_abandoned_stream_is_drained) {
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    // Extended query: Parse, Bind, Describe, Execute, Sync.
    for (int message = 0; message < 5; ++message) peer.read_message();
    Buf reply = concat({frame('1'), frame('2'), row_description(2)});
    for (int row = 0; row < 1000; ++row) {
      const auto more = data_row({std::to_string(row), "x"});
      reply.insert(reply.end(), more.begin(), more.end());
    }
    const auto tail = concat({command_complete("SELECT 1000"), ready()});
    reply.insert(reply.end(), tail.begin(), tail.end());
    peer.send(reply);
    // A second stream, abandoned after its first batch, then a simple query.
    for (int message = 0; message < 5; ++message) peer.read_message();
    peer.send(reply);
    if (peer.read_message() != 'Q') return;
    peer.send(answer_with("after"));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  pw::StreamWindow window;
  window.batch_rows = 7;
  window.max_batches = 1;
  auto read_all = [](std::shared_ptr<pw::Client> client, pw::StreamWindow window) -> rt::Task<std::pair<std::size_t, std::string>> {
    std::vector<pw::QueryParam> no_params;
    auto stream = co_await client->query_stream("SELECT", std::move(no_params), window);
    if (!stream) co_return std::make_pair(std::size_t{0}, stream.error().text);
    std::size_t rows = 0;
    std::string order_fault;
    while (true) {
      auto batch = co_await stream->next_batch();
      if (!batch) co_return std::make_pair(rows, batch.error().text);
      if (!*batch) break;
      if ((*batch)->size() > 7) order_fault = "batch larger than the window";
      for (std::size_t row = 0; row < (*batch)->size(); ++row) {
        if ((*batch)->cell(row, 0) != std::to_string(rows)) order_fault = "rows out of order";
        ++rows;
      }
    }
    co_return std::make_pair(rows, order_fault + stream->command_tag());
  };
  auto [rows, tag] = runtime.block_on(read_all(running.client, window));
  EXPECT_EQ(rows, 1000u);
  EXPECT_EQ(tag, "SELECT 1000");

  auto read_one_batch = [](std::shared_ptr<pw::Client> client, pw::StreamWindow window) -> rt::Task<std::size_t> {
    std::vector<pw::QueryParam> no_params;
    auto stream = co_await client->query_stream("SELECT", std::move(no_params), window);
    if (!stream) co_return 0;
    auto batch = co_await stream->next_batch();
    co_return batch && *batch ? (*batch)->size() : 0;
    // The stream is dropped here, 993 rows unread.
  };
  EXPECT_EQ(runtime.block_on(read_one_batch(running.client, window)), 7u);
  auto after = runtime.block_on(running.client->simple_query("SELECT 'after'"));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(first_cell(*after), "after");
  running.abort();
}

TEST(PostgresWireDriver, notices_are_pushed_and_notifications_dropped) {
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;
    peer.send(concat({server_message('N', "NOTICE", "00000", "table created"), notification("chan", "hello"),
                      answer_with("ok")}));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  auto answer = runtime.block_on(running.client->simple_query("SELECT 1"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(first_cell(*answer), "ok");
  EXPECT_EQ(running.notices->take(), std::vector<std::string>{"NOTICE: table created"});
  running.abort();
}

TEST(PostgresWireDriver, hostile_or_broken_servers_close_the_connection_with_a_clear_error) {
  struct Case {
    const char* name;
    Buf reply;
    bool then_close;
    pw::WireError protocol;
  };
  const std::vector<Case> cases{
      {"malformed row", concat({row_description(1), frame('D', Buf{0, 1, 0, 0, 0, 9, 'x'})}), false,
       pw::WireError::malformed_message},
      {"impossible length", Buf{'D', 0, 0, 0, 1}, false, pw::WireError::malformed_length},
      {"oversized error message", Buf{'E', 0x10, 0, 0, 0}, false, pw::WireError::message_too_large},
      {"message nobody asked for", frame('1'), false, pw::WireError::unexpected_message},
      {"stalls mid-frame, then closes", Buf{'C', 0, 0, 0, 20, 'S', 'E'}, true, pw::WireError::connection_closed},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedServer server([&](Peer& peer) {
      if (!peer.accept_startup()) return;
      if (peer.read_message() != 'Q') return;
      peer.send(test.reply);
      if (test.then_close) {
        std::this_thread::sleep_for(50ms);
        peer.close();
        return;
      }
      peer.await_close();
    });
    rt::Runtime runtime({2, 2});
    auto running = open(runtime, server.port());
    auto answer = runtime.block_on(running.client->simple_query("SELECT 1"));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().closed);
    EXPECT_EQ(answer.error().protocol, test.protocol);
    EXPECT_FALSE(answer.error().text.empty());
    EXPECT_TRUE(eventually([&] { return running.client->is_closed(); }));
    // Nothing more goes out on a lost stream.
    auto later = runtime.block_on(running.client->simple_query("SELECT 2"));
    ASSERT_FALSE(later);
    EXPECT_TRUE(later.error().closed);
  }
}

TEST(PostgresWireDriver, server_ending_the_session_closes_the_client_quietly) {
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    peer.send(server_message('E', "FATAL", "57P01", "terminating connection due to administrator command"));
    peer.close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  EXPECT_TRUE(eventually([&] { return running.client->is_closed(); }));
}

TEST(PostgresWireDriver, aborting_with_requests_queued_fails_each_of_them_as_closed) {
  std::promise<void> seen;
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    peer.read_message();
    seen.set_value();
    peer.await_close();  // never answers
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  auto first = std::async(std::launch::async, [&] { return runtime.block_on(running.client->simple_query("SELECT 1")); });
  auto second = std::async(std::launch::async, [&] { return runtime.block_on(running.client->simple_query("SELECT 2")); });
  seen.get_future().wait();
  std::this_thread::sleep_for(20ms);
  running.abort();
  for (auto* waiting : {&first, &second}) {
    ASSERT_EQ(waiting->wait_for(5s), std::future_status::ready);
    auto answer = waiting->get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().closed);
  }
  EXPECT_TRUE(running.client->is_closed());
}

TEST(PostgresWireDriver, connect_failures_say_what_happened) {
  rt::Runtime runtime({2, 2});
  // A port nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const auto closed_port = ntohs(address.sin_port);
  ::close(probe);
  auto refused = runtime.block_on(pw::connect(options_for(closed_port)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io, pw::IoKind::refused);

  // A server that accepts and then says nothing: the connect limit ends it.
  ScriptedServer silent([&](Peer& peer) { peer.await_close(); });
  const auto started = std::chrono::steady_clock::now();
  auto stalled = runtime.block_on(pw::connect(options_for(silent.port(), 300ms)));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().io, pw::IoKind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // A server that asks for a password when none was given.
  ScriptedServer asking([&](Peer& peer) {
    auto head = peer.read_exact(4);
    const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | head[3];
    peer.read_exact(size - 4);
    Buf body;
    put_u32(body, 3);
    peer.send(frame('R', body));
    peer.await_close();
  });
  auto missing = runtime.block_on(pw::connect(options_for(asking.port())));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().password_missing);

  // An ErrorResponse at start-up keeps every field.
  ScriptedServer rejecting([&](Peer& peer) {
    auto head = peer.read_exact(4);
    const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | head[3];
    peer.read_exact(size - 4);
    peer.send(server_message('E', "FATAL", "28000", "pg_hba.conf rejects connection"));
    peer.await_close();
  });
  auto rejected = runtime.block_on(pw::connect(options_for(rejecting.port())));
  ASSERT_FALSE(rejected);
  ASSERT_TRUE(rejected.error().server);
  EXPECT_EQ(rejected.error().sqlstate(), "28000");
  EXPECT_EQ(rejected.error().server->message, "pg_hba.conf rejects connection");
  // Our own text never carries the server's words.
  EXPECT_EQ(rejected.error().text.find("pg_hba"), std::string::npos);
}

TEST(PostgresWireDriver, cancel_request_goes_out_on_a_new_connection) {
  std::promise<Buf> received;
  ScriptedServer server([&](Peer& peer) { received.set_value(peer.read_exact(16)); });
  rt::Runtime runtime({2, 2});
  pw::CancelToken token;
  token.process_id = 0x01020304;
  token.secret_key = -2;
  token.socket.address = "127.0.0.1";
  token.socket.host_name = "localhost";
  token.socket.port = server.port();
  token.socket.connect_timeout = 2s;
  token.tls_mode = pw::TlsMode::disable;
  EXPECT_TRUE(runtime.block_on(pw::send_cancel(token, std::nullopt)));
  auto bytes = received.get_future();
  ASSERT_EQ(bytes.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(bytes.get(), (Buf{0, 0, 0, 16, 0x04, 0xd2, 0x16, 0x2e, 1, 2, 3, 4, 0xff, 0xff, 0xff, 0xfe}));
}

TEST(PostgresWireDriver, dropping_the_client_lets_queued_requests_finish_then_terminates) {
  std::promise<void> query_seen;
  std::promise<void> client_dropped;
  std::atomic<bool> terminated{false};
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;
    query_seen.set_value();
    client_dropped.get_future().wait();
    peer.send(answer_with("late"));
    terminated = peer.read_message() == 'X';
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  auto client = std::move(running.client);
  auto task = client->simple_query("SELECT 'late'");
  auto waiting = std::async(std::launch::async, [&] { return runtime.block_on(std::move(task)); });
  query_seen.get_future().wait();
  client.reset();  // the last handle
  client_dropped.set_value();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(first_cell(*answer), "late");
  EXPECT_TRUE(eventually([&] { return terminated.load(); }));
  running.abort();
}

// Tasks made while a Client lived keep their connection: the last Client's
// drop sends Terminate only after them, whether the task had not started
// yet or needs a second round trip (parameter_types naming a type that is
// not built in from the catalogue).
TEST(PostgresWireDriver, tasks_made_before_the_client_is_dropped_finish_before_terminate) {
  {
    SCOPED_TRACE("a task not started when the client goes");
    std::atomic<char> after_query{0};
    ScriptedServer server([&](Peer& peer) {
      if (!peer.accept_startup()) return;
      const char first = peer.read_message();
      if (first != 'Q') {
        after_query = first == 0 ? '!' : first;
        return;
      }
      peer.send(answer_with("late"));
      after_query = peer.read_message();
      peer.await_close();
    });
    rt::Runtime runtime({2, 2});
    auto running = open(runtime, server.port());
    auto client = std::move(running.client);
    auto task = client->simple_query("SELECT 'late'");
    client.reset();  // the last handle, before the task ever ran
    std::this_thread::sleep_for(30ms);
    auto answer = runtime.block_on(std::move(task));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(first_cell(*answer), "late");
    EXPECT_TRUE(eventually([&] { return after_query.load() == 'X'; })) << after_query.load();
    running.abort();
  }
  {
    SCOPED_TRACE("parameter_types' second round trip");
    std::promise<void> described;
    std::promise<void> client_dropped;
    std::atomic<char> after_describe{0};
    std::atomic<bool> terminated{false};
    ScriptedServer server([&](Peer& peer) {
      if (!peer.accept_startup()) return;
      for (int message = 0; message < 3; ++message) peer.read_message();  // Parse, Describe, Sync
      described.set_value();
      client_dropped.get_future().wait();
      std::this_thread::sleep_for(30ms);
      Buf oids;
      put_i16(oids, 1);
      put_u32(oids, 90001);
      peer.send(concat({frame('1'), frame('t', oids), frame('n'), ready()}));
      after_describe = peer.read_message();
      if (after_describe != 'P') return;
      for (int message = 0; message < 4; ++message) peer.read_message();  // Bind, Describe, Execute, Sync
      peer.send(concat({frame('1'), frame('2'), row_description(3), data_row({"90001", "public", "mood"}),
                        command_complete("SELECT 1"), ready()}));
      terminated = peer.read_message() == 'X';
      peer.await_close();
    });
    rt::Runtime runtime({2, 2});
    auto running = open(runtime, server.port());
    auto client = std::move(running.client);
    auto task = client->parameter_types("SELECT $1::mood");
    auto waiting = std::async(std::launch::async, [&] { return runtime.block_on(std::move(task)); });
    described.get_future().wait();
    client.reset();
    client_dropped.set_value();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto types = waiting.get();
    EXPECT_EQ(after_describe.load(), 'P');
    ASSERT_TRUE(types) << types.error().text;
    ASSERT_EQ(types->size(), 1u);
    EXPECT_EQ((*types)[0].schema, "public");
    EXPECT_EQ((*types)[0].name, "mood");
    EXPECT_TRUE(eventually([&] { return terminated.load(); }));
    running.abort();
  }
}

// The driver parked on a full stream window (the reader of the rows lags)
// with a request queued behind the stream: aborting the connection ends the
// stream's reader and the queued request as closed, and nothing hangs.
TEST(PostgresWireDriver, abort_while_parked_on_a_full_stream_window_fails_everyone_as_closed) {
  std::promise<void> both_sent;
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    for (int message = 0; message < 5; ++message) peer.read_message();
    Buf reply = concat({frame('1'), frame('2'), row_description(1)});
    for (int row = 0; row < 200; ++row) {
      const auto more = data_row({std::to_string(row)});
      reply.insert(reply.end(), more.begin(), more.end());
    }
    peer.send(reply);  // never ends the answer
    peer.read_message();
    both_sent.set_value();
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  pw::StreamWindow window;
  window.batch_rows = 2;
  window.max_batches = 1;
  auto stream = runtime.block_on(running.client->query_stream("SELECT", {}, window));
  ASSERT_TRUE(stream) << stream.error().text;
  auto queued =
      std::async(std::launch::async, [&] { return runtime.block_on(running.client->simple_query("SELECT 2")); });
  ASSERT_EQ(both_sent.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(30ms);
  running.abort();
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
  auto answer = queued.get();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().closed);
  // The rows already handed over may still be read; then the end is a closed connection.
  bool failed = false;
  for (int batch_idx = 0; batch_idx < 10 && !failed; ++batch_idx) {
    auto reading = std::async(std::launch::async, [&] { return runtime.block_on(stream->next_batch()); });
    ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
    auto batch = reading.get();
    if (!batch) {
      EXPECT_TRUE(batch.error().closed);
      failed = true;
    } else {
      ASSERT_TRUE(batch->has_value()) << "a stream cut off must not end as complete";
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(running.client->is_closed());
}

// A next_batch task belongs to the stream's rows, not to the RowStream object
// it was made on: moving the stream before the task runs loses nothing.
TEST(PostgresWireDriver, next_batch_task_survives_its_row_stream_being_moved) {
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    for (int message = 0; message < 5; ++message) peer.read_message();
    peer.send(concat({frame('1'), frame('2'), row_description(1), data_row({"a"}), data_row({"b"}),
                      command_complete("SELECT 2"), ready()}));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  auto stream = runtime.block_on(running.client->query_stream("SELECT", {}));
  ASSERT_TRUE(stream) << stream.error().text;
  auto task = stream->next_batch();
  pw::RowStream moved = std::move(*stream);
  auto batch = runtime.block_on(std::move(task));
  ASSERT_TRUE(batch) << batch.error().text;
  ASSERT_TRUE(batch->has_value()) << "the rows were reported as ended";
  EXPECT_EQ((*batch)->size(), 2u);
  running.abort();
}

// A cancel task copies its handle's key when it is made: the handle (a
// session's, gone with the session) may be destroyed before the task runs.
TEST(PostgresWireDriver, cancel_task_outlives_its_handle) {
  std::promise<Buf> received;
  ScriptedServer server([&](Peer& peer) { received.set_value(peer.read_exact(16)); });
  rt::Runtime runtime({2, 2});
  pw::CancelToken token;
  token.process_id = 7;
  token.secret_key = 9;
  token.socket.address = "127.0.0.1";
  token.socket.host_name = "localhost";
  token.socket.port = server.port();
  token.socket.connect_timeout = 2s;
  token.tls_mode = pw::TlsMode::disable;
  auto handle = std::make_unique<orvane::connections::PostgresCancel>(
      orvane::connections::PostgresCancel::without_tls(token));
  auto task = handle->cancel();
  handle.reset();
  EXPECT_TRUE(runtime.block_on(std::move(task)));
  auto bytes = received.get_future();
  ASSERT_EQ(bytes.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(bytes.get(), (Buf{0, 0, 0, 16, 0x04, 0xd2, 0x16, 0x2e, 0, 0, 0, 7, 0, 0, 0, 9}));
}

namespace {

// The events of a streamed simple query as short texts, e.g. "columns:2",
// "rows:7", "complete:SELECT 25", "error:42P01", "end:I".
rt::Task<std::vector<std::string>> stream_log(std::shared_ptr<pw::Client> client, std::string sql,
                                              pw::StreamWindow window, std::string* order_fault) {
  std::vector<std::string> log;
  auto opening = client->simple_stream(std::move(sql), window);
  auto stream = co_await std::move(opening);
  if (!stream) {
    log.push_back("failed:" + stream.error().text);
    co_return log;
  }
  std::size_t next_row = 0;
  while (true) {
    auto pulling = stream->next();
    auto event = co_await std::move(pulling);
    if (!event) {
      log.push_back("failed:" + event.error().text);
      co_return log;
    }
    if (!*event) break;
    switch ((*event)->kind) {
      case pw::SimpleStreamEvent::Kind::columns:
        log.push_back("columns:" + std::to_string((*event)->columns.size()));
        next_row = 0;
        break;
      case pw::SimpleStreamEvent::Kind::rows:
        log.push_back("rows:" + std::to_string((*event)->rows.size()));
        for (std::size_t row = 0; row < (*event)->rows.size(); ++row) {
          if ((*event)->rows.cell(row, 0) != std::to_string(next_row)) *order_fault = "rows out of order";
          ++next_row;
        }
        break;
      case pw::SimpleStreamEvent::Kind::complete:
        log.push_back("complete:" + (*event)->command_tag);
        break;
      case pw::SimpleStreamEvent::Kind::empty_query:
        log.push_back("empty");
        break;
      case pw::SimpleStreamEvent::Kind::statement_error:
        log.push_back("error:" + (*event)->error.code);
        break;
    }
  }
  const char status = stream->transaction_status() == pw::TransactionStatus::idle             ? 'I'
                      : stream->transaction_status() == pw::TransactionStatus::in_transaction ? 'T'
                                                                                              : 'E';
  log.push_back(std::string("end:") + status);
  co_return log;
}

// Rows numbered from `first`, `count` of them.
Buf rows_of(int first, int count) {
  Buf out;
  for (int row = first; row < first + count; ++row) {
    const auto more = data_row({std::to_string(row), "x"});
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace

TEST(PostgresWireDriver, simple_stream_hands_over_every_message_in_order_with_rows_in_window_sized_batches) {
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;
    // SELECT of 16 rows; an UPDATE; an empty statement; a failing statement
    // (the server skips the rest); the notice inside the rows is the driver's.
    peer.send(concat({row_description(2), rows_of(0, 9), server_message('N', "NOTICE", "00000", "half way"), rows_of(9, 7),
                      command_complete("SELECT 16"), command_complete("UPDATE 3"), frame('I'),
                      server_message('E', "ERROR", "42P01", "no such table"), frame('Z', Buf{'E'})}));
    if (peer.read_message() != 'Q') return;
    peer.send(answer_with("after"));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  pw::StreamWindow window;
  window.batch_rows = 7;
  window.max_batches = 1;
  std::string order_fault;
  const auto log = runtime.block_on(stream_log(running.client, "SELECT", window, &order_fault));
  // A notice is not an answer message: rows keep filling the batch across it.
  EXPECT_EQ(log, (std::vector<std::string>{"columns:2", "rows:7", "rows:7", "rows:2", "complete:SELECT 16",
                                           "complete:UPDATE 3", "empty", "error:42P01", "end:E"}));
  EXPECT_EQ(order_fault, "");
  EXPECT_EQ(running.notices->take(), std::vector<std::string>{"NOTICE: half way"});
  // A statement error leaves the connection usable.
  auto after = runtime.block_on(running.client->simple_query("SELECT 'after'"));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(first_cell(*after), "after");
  running.abort();
}

TEST(PostgresWireDriver, simple_stream_stops_reading_while_the_window_is_full_and_a_dropped_stream_is_drained) {
  // 200,000 rows of 1 KiB: far more than socket buffers and the window hold.
  constexpr int kRows = 200000;
  std::atomic<std::size_t> sent_bytes{0};
  std::atomic<bool> answer_done{false};
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;
    if (!peer.send(row_description(2))) return;
    const std::string wide(1024, 'w');
    Buf chunk;
    for (int row = 0; row < kRows; ++row) {
      const auto more = data_row({std::to_string(row), wide});
      chunk.insert(chunk.end(), more.begin(), more.end());
      if (chunk.size() >= 64 * 1024 || row + 1 == kRows) {
        if (!peer.send(chunk)) return;
        sent_bytes += chunk.size();
        chunk.clear();
      }
    }
    peer.send(concat({command_complete("SELECT 200000"), ready()}));
    answer_done = true;
    if (peer.read_message() != 'Q') return;
    peer.send(answer_with("after"));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  pw::StreamWindow window;
  window.batch_rows = 100;
  window.max_batches = 2;

  auto read_a_little = [](std::shared_ptr<pw::Client> client, pw::StreamWindow window,
                          std::atomic<std::size_t>* sent) -> rt::Task<std::pair<std::size_t, std::size_t>> {
    auto opening = client->simple_stream("SELECT", window);
    auto stream = co_await std::move(opening);
    if (!stream) co_return std::make_pair(std::size_t{0}, std::size_t{0});
    std::size_t rows = 0;
    for (int pulls = 0; pulls < 3; ++pulls) {
      auto pulling = stream->next();
      auto event = co_await std::move(pulling);
      if (event && *event && (*event)->kind == pw::SimpleStreamEvent::Kind::rows) rows += (*event)->rows.size();
    }
    // The reader pauses; the driver must stop reading, so the server blocks.
    co_await rt::sleep_for(300ms);
    const std::size_t first = sent->load();
    co_await rt::sleep_for(200ms);
    co_return std::make_pair(rows, sent->load() - first);
    // The stream is dropped here, most rows unread.
  };
  const auto [rows, grew] = runtime.block_on(read_a_little(running.client, window, &sent_bytes));
  EXPECT_EQ(rows, 200u);
  EXPECT_EQ(grew, 0u) << "the server could still write while the reader paused";
  EXPECT_LT(sent_bytes.load(), std::size_t{64} * 1024 * 1024);
  // Dropped: the rest is read and discarded, and the next request gets its own answer.
  auto after = runtime.block_on(running.client->simple_query("SELECT 'after'"));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(first_cell(*after), "after");
  EXPECT_TRUE(answer_done.load());
  running.abort();
}

TEST(PostgresWireDriver, simple_stream_fails_for_good_when_the_connection_ends_mid_answer) {
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;
    peer.send(concat({row_description(2), rows_of(0, 3)}));
    peer.close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  pw::StreamWindow window;
  window.batch_rows = 2;
  std::string order_fault;
  const auto log = runtime.block_on(stream_log(running.client, "SELECT", window, &order_fault));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("failed:", 0), 0u) << log.back();
  EXPECT_TRUE(eventually([&] { return running.client->is_closed(); }));
  auto later = runtime.block_on(stream_log(running.client, "SELECT", window, &order_fault));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].rfind("failed:", 0), 0u);
  running.abort();
}

// Requests queued at the call: nothing is awaited before the server has
// read all of them, the answers match their requests in order (a failed
// statement fails only its own request), and a request queued on a
// closed connection fails when its answer is asked for.
TEST(PostgresWireDriver, queued_requests_travel_together_and_are_answered_in_order) {
  std::atomic<bool> all_before_answer{false};
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;
    for (const char expected : {'P', 'B', 'D', 'E', 'S'}) {
      if (peer.read_message() != expected) return;
    }
    if (peer.read_message() != 'Q') return;
    all_before_answer = true;
    peer.send(concat({answer_with("begun"), server_message('E', "ERROR", "57014", "canceling statement"), ready(),
                      answer_with("rolled back")}));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  auto begin = running.client->queue_simple_query("BEGIN");
  auto page = running.client->queue_query("SELECT $1", {pw::QueryParam{"x", 25}});
  auto rollback = running.client->queue_simple_query("ROLLBACK");

  auto begun = runtime.block_on(std::move(begin).answer());
  auto paged = runtime.block_on(std::move(page).answer());
  auto rolled_back = runtime.block_on(std::move(rollback).answer());
  EXPECT_TRUE(all_before_answer.load());
  ASSERT_TRUE(begun) << begun.error().text;
  EXPECT_EQ(first_cell(*begun), "begun");
  ASSERT_FALSE(paged);
  EXPECT_EQ(paged.error().sqlstate(), "57014");
  EXPECT_FALSE(paged.error().closed);
  ASSERT_TRUE(rolled_back) << rolled_back.error().text;
  EXPECT_EQ(first_cell(*rolled_back), "rolled back");

  running.abort();
  ASSERT_TRUE(eventually([&] { return running.client->is_closed(); }));
  auto late = running.client->queue_query("SELECT 1", {});
  auto refused = runtime.block_on(std::move(late).answer());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().closed);
}

// send_ignored needs no waiter: the statement goes out in its turn and its
// answer is read and dropped, so the request queued after it gets its own.
// A queued request whose handle is dropped after it went out is drained
// the same way.
TEST(PostgresWireDriver, ignored_and_dropped_requests_do_not_steal_the_next_answer) {
  std::promise<void> second_seen;
  std::promise<void> dropped;
  ScriptedServer server([&](Peer& peer) {
    if (!peer.accept_startup()) return;
    if (peer.read_message() != 'Q') return;  // the ignored ROLLBACK
    if (peer.read_message() != 'Q') return;  // the request whose handle goes away
    second_seen.set_value();
    dropped.get_future().wait();
    if (peer.read_message() != 'Q') return;  // the one that is awaited
    peer.send(concat({answer_with("ignored"), answer_with("dropped"), answer_with("next")}));
    peer.await_close();
  });
  rt::Runtime runtime({2, 2});
  auto running = open(runtime, server.port());
  running.client->send_ignored("ROLLBACK");
  {
    auto abandoned = running.client->queue_simple_query("SELECT 'dropped'");
    second_seen.get_future().wait();
  }
  dropped.set_value();
  auto next = running.client->queue_simple_query("SELECT 'next'");
  auto answer = runtime.block_on(std::move(next).answer());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(first_cell(*answer), "next");
  EXPECT_FALSE(running.client->is_closed());
  running.abort();
}
