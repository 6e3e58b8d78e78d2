// The PostgreSQL wire client: a connection over Asio (TCP, optionally TLS
// through OpenSSL) split into a shared `Client` handle, through which tasks
// send requests, and a `ConnectionHalf`, which a task of its own drives to
// move bytes between the socket and the client.
//
//   connect(options) --> OpenedConnection { client, half, cancel_token }
//   half.spawn(notices) / co_await half.run(notices)   drives the socket
//   client->simple_query / simple_stream / query / query_stream /
//          parameter_types / describe_columns
//   client->queue_query / queue_simple_query / send_ignored
//                                                      queued at the call
//   send_cancel(token, tls)                            CancelRequest
//
// A request's task never uses its Client: a caller may make a task, drop
// the Client and run the task later, or drop the Client while requests
// wait; they still complete (the Terminate the last Client's drop sends
// waits until every task made before it has ended).
//
// Requests are queued to the driver and written in the order they were
// issued; several may be in flight at once (pipelining) and their answers
// are matched in order. A request whose awaiting task goes away (destroyed,
// or cancelled through Asio's per-operation cancellation) is abandoned, not
// forgotten: the driver reads and discards the rest of its answer, so the
// next request gets its own. When the connection ends (either side, an
// error, a malformed message) the driver ends quietly, is_closed() turns
// true and every waiting or later request fails with a closed-connection
// DriverError.
//
// Connection states (Connection::state in client.cpp):
//
//   OPEN --server closes / I/O error / bad message--> CLOSED [fail_all]
//   OPEN --abort (ConnectionTask dropped)--> CLOSED         [abort]
//   OPEN --last Client dropped--> CLOSED (Terminate sent)    [client_dropped]
//
// Asio stays inside client.cpp: this header pulls in only the awaitable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/connection_security/tls_connector.hpp"
#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/simple_query.hpp"
#include "core/postgres_wire/wire_error.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"

namespace orvane::sql_run_feedback {
class PostgresNotices;
}

namespace orvane::postgres_wire {

namespace detail {
class Connection;
class StreamState;
class SimpleStreamState;
class QueuedRequest;
}  // namespace detail

enum class TlsMode : std::uint8_t {
  disable,  // never TLS
  prefer,   // ask for TLS; plain text when the server declines
  require,  // ask for TLS; fail when the server declines
};

// TCP keepalive of every connection: probes after 30 s of silence, 10 s
// apart, 3 of them before the connection is given up.
inline constexpr std::chrono::seconds kKeepaliveIdle{30};
inline constexpr std::chrono::seconds kKeepaliveInterval{10};
inline constexpr int kKeepaliveProbes = 3;

struct SocketSettings {
  // The server's name as the user gave it: TLS server name indication and
  // the certificate's host check use it.
  std::string host_name;
  // The numeric IPv4 or IPv6 address actually connected to.
  std::string address;
  std::uint16_t port = 5432;
  // Limit for making the connection: the TCP connect, TLS and start-up
  // (authentication included) together.
  std::chrono::milliseconds connect_timeout{30000};
};

struct ConnectOptions {
  SocketSettings socket;
  TlsMode tls_mode = TlsMode::prefer;
  // Required unless tls_mode is disable.
  std::optional<tls::TlsConnector> tls;
  std::string user;
  // Empty: not sent (the server uses the user name).
  std::string database;
  // Absent: none is sent; a server that asks for one fails the connect with
  // DriverError::password_missing.
  std::optional<Secret> password;
  std::string application_name;
  // Sent after user, database and application_name, in this order.
  std::vector<std::pair<std::string, std::string>> extra_startup_parameters;
  // Message size limits for this connection.
  FrameLimits limits;
};

// The kind of an input/output failure, as connection errors are reported.
enum class IoKind : std::uint8_t { not_found, address_not_available, refused, timed_out, other };

// How TLS failed, when it did.
enum class TlsFailure : std::uint8_t {
  none,
  refused,    // the server declined TLS while it was required
  handshake,  // the handshake failed (certificate or host check, protocol)
  setup,      // no TLS session could be made (bad connector, bad host name)
};

// Every failure of the client. The server's own words (`server`) are kept
// apart from ours (`text`): they can hold user data.
struct DriverError {
  // The server's ErrorResponse, every field (SQLSTATE in `code`).
  std::optional<ServerMessage> server;
  // Set for input/output failures (connect, read, write, time limit).
  std::optional<IoKind> io;
  // The server asked for a password and none was given.
  bool password_missing = false;
  // The protocol failure (malformed or unexpected message, SCRAM faults,
  // connection_closed, ...); server_error when `server` is set.
  WireError protocol = WireError::none;
  TlsFailure tls = TlsFailure::none;
  // The connection is closed and serves nothing more (true for every
  // failure except a statement's own ErrorResponse).
  bool closed = false;
  // Set when the server answered ReadyForQuery after a statement's error:
  // the connection is in a known state with this transaction status.
  std::optional<TransactionStatus> transaction_status;
  // Our own one-line description; never holds server text or secrets.
  std::string text;

  // The SQLSTATE of the server's error; empty when there is none.
  std::string_view sqlstate() const { return server ? std::string_view(server->code) : std::string_view(); }
  // `text`, or for a server error "{severity}: {message}" (server text:
  // for logs and user-facing details only where server text may appear).
  std::string display() const;
};

// What a CancelRequest needs: the key the server sent at start-up and the
// route of the connection it belongs to.
struct CancelToken {
  std::int32_t process_id = 0;
  std::int32_t secret_key = 0;
  SocketSettings socket;
  TlsMode tls_mode = TlsMode::disable;
};

// One parameter of an extended query, sent in text format.
struct QueryParam {
  // Absent: SQL NULL.
  std::optional<std::string> value;
  // 0: let the server infer the type.
  std::uint32_t type_oid = 0;
};

using TextRow = std::vector<std::optional<std::string>>;

// The answers of a simple query, in the order the server sent them.
struct QueryColumns {
  std::vector<Column> columns;
};
struct QueryRow {
  TextRow cells;
};
struct QueryComplete {
  std::string tag;
};
struct QueryEmpty {};
using SimpleQueryMessage = std::variant<QueryColumns, QueryRow, QueryComplete, QueryEmpty>;

struct SimpleQueryResult {
  std::vector<SimpleQueryMessage> messages;
  TransactionStatus status = TransactionStatus::idle;
};

// The whole answer of one extended query.
struct QueryResult {
  std::vector<Column> columns;  // empty for a statement that returns no rows
  std::vector<TextRow> rows;
  std::string command_tag;
  TransactionStatus status = TransactionStatus::idle;
};

// A type the server reported, with its schema and name from the catalogue.
struct TypeName {
  std::uint32_t oid = 0;
  std::string schema;
  std::string name;
};

// A run of rows of a streamed query, held in one buffer: cells are views
// into it, valid while the batch lives. Text format.
class RowBatch {
 public:
  // Rows held (rows of a result without columns count too).
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  std::size_t column_count() const { return column_count_; }
  // The cell, or none for SQL NULL.
  std::optional<std::string_view> cell(std::size_t row, std::size_t column) const {
    const Cell& cell = cells_[row * column_count_ + column];
    if (cell.length < 0) return std::nullopt;
    return std::string_view(bytes_.data() + cell.offset, static_cast<std::size_t>(cell.length));
  }
  // Bytes of cell data held.
  std::size_t byte_size() const { return bytes_.size(); }

  // The driver fills a batch; a caller may reuse one with clear().
  struct Cell {
    std::uint32_t offset = 0;
    std::int32_t length = -1;  // -1: NULL
  };
  void clear() {
    bytes_.clear();
    cells_.clear();
    rows_ = 0;
  }
  // Counts one more row whose cells were appended.
  void add_row() { ++rows_; }
  void set_column_count(std::size_t count) { column_count_ = count; }
  std::string& bytes() { return bytes_; }
  std::vector<Cell>& cells() { return cells_; }

 private:
  std::string bytes_;
  std::vector<Cell> cells_;
  std::size_t column_count_ = 0;
  std::size_t rows_ = 0;
};

// Bounds of a streamed query's unread rows: the driver stops reading the
// socket while `max_batches` full batches wait for the reader.
struct StreamWindow {
  std::size_t batch_rows = 512;
  std::size_t batch_bytes = 256 * 1024;
  std::size_t max_batches = 2;
};

// The rows of a streamed query, pulled by the reader. Move-only. Dropping
// it before the end abandons the query: the driver discards the rest.
class RowStream {
 public:
  RowStream() = default;
  explicit RowStream(std::shared_ptr<detail::StreamState> state);
  RowStream(RowStream&&) noexcept;
  RowStream& operator=(RowStream&&) noexcept;
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;
  ~RowStream();

  // The result's columns (empty for a statement without rows).
  const std::vector<Column>& columns() const;
  // The next batch; none once every row was read (then command_tag() and
  // transaction_status() are set). A statement error arrives here as a
  // DriverError with `server` set. A failure or the end is final.
  runtime::Task<Result<std::optional<RowBatch>, DriverError>> next_batch();
  const std::string& command_tag() const;
  TransactionStatus transaction_status() const;

 private:
  std::shared_ptr<detail::StreamState> state_;
};

// One answer message of a streamed simple query, in the order the server
// sent them. Rows come in batches (each one buffer); a statement's error is
// an event too, after which the server skips the rest of the text.
struct SimpleStreamEvent {
  enum class Kind : std::uint8_t { columns, rows, complete, empty_query, statement_error };
  Kind kind = Kind::complete;
  std::vector<Column> columns;  // columns: RowDescription
  RowBatch rows;                // rows: the next DataRows
  std::string command_tag;      // complete: CommandComplete
  ServerMessage error;          // statement_error: the ErrorResponse
};

// The answer of one simple Query, pulled message by message. The driver
// stops reading the socket while `max_batches` deliveries wait for the
// reader. Move-only. Dropping it before the end abandons the query: the
// driver reads and discards the rest up to ReadyForQuery, so the next
// request gets its own answer.
class SimpleStream {
 public:
  SimpleStream() = default;
  explicit SimpleStream(std::shared_ptr<detail::SimpleStreamState> state);
  SimpleStream(SimpleStream&&) noexcept;
  SimpleStream& operator=(SimpleStream&&) noexcept;
  SimpleStream(const SimpleStream&) = delete;
  SimpleStream& operator=(const SimpleStream&) = delete;
  ~SimpleStream();

  // The next message; none once ReadyForQuery was read (then
  // transaction_status() is set). A failure (the connection ended) is final.
  runtime::Task<Result<std::optional<SimpleStreamEvent>, DriverError>> next();
  TransactionStatus transaction_status() const;

 private:
  std::shared_ptr<detail::SimpleStreamState> state_;
};

// A request queued on the connection by the call that made it
// (Client::queue_query, Client::queue_simple_query), not when a task first
// runs: requests queued one after the other travel back to back in that
// order, without waiting for each other's answers, and are answered in
// that order. Move-only; `answer()` consumes the handle and is awaited at
// most once. Dropping the handle (or the unfinished answer task) abandons
// the request: one not written yet is never sent, one already sent is
// drained, so the next request still gets its own answer.
class QueuedQuery {
 public:
  QueuedQuery() = default;
  explicit QueuedQuery(std::shared_ptr<detail::QueuedRequest> request) : request_(std::move(request)) {}
  // The whole answer (as Client::query).
  runtime::Task<Result<QueryResult, DriverError>> answer() &&;

 private:
  std::shared_ptr<detail::QueuedRequest> request_;
};

class QueuedSimpleQuery {
 public:
  QueuedSimpleQuery() = default;
  explicit QueuedSimpleQuery(std::shared_ptr<detail::QueuedRequest> request) : request_(std::move(request)) {}
  // The whole answer (as Client::simple_query).
  runtime::Task<Result<SimpleQueryResult, DriverError>> answer() &&;

 private:
  std::shared_ptr<detail::QueuedRequest> request_;
};

// A result column of a described statement with its type's schema and name.
struct DescribedColumn {
  std::string name;  // server text
  TypeName type;
};

class Client {
 public:
  explicit Client(std::shared_ptr<detail::Connection> connection);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // The last handle gone: the connection is told to terminate and closes.
  ~Client();

  // Whether the connection has ended; never waits.
  bool is_closed() const;
  // A ParameterStatus value the server reported (server_version, ...);
  // empty when unknown.
  std::string parameter(std::string_view name) const;

  // One simple-protocol Query (several statements allowed). A statement's
  // error fails the whole call (`server` set, connection still usable).
  runtime::Task<Result<SimpleQueryResult, DriverError>> simple_query(std::string sql);
  // The same Query with its answer streamed: see SimpleStream.
  runtime::Task<Result<SimpleStream, DriverError>> simple_stream(std::string sql, StreamWindow window = {});
  // Parse/Bind/Describe/Execute/Sync on the unnamed statement and portal,
  // parameters in text format, rows in text format.
  runtime::Task<Result<QueryResult, DriverError>> query(std::string sql, std::vector<QueryParam> params);
  // The same exchange, rows handed over in batches as the reader pulls.
  runtime::Task<Result<RowStream, DriverError>> query_stream(std::string sql, std::vector<QueryParam> params,
                                                             StreamWindow window = {});
  // The requests of `query` and `simple_query`, queued on the connection
  // before these calls return (see QueuedQuery). A request that cannot be
  // queued (closed connection, message too large) fails when answered.
  QueuedQuery queue_query(std::string sql, std::vector<QueryParam> params);
  QueuedSimpleQuery queue_simple_query(std::string sql);
  // Queues one simple Query that nobody waits for: it is written in its
  // turn all the same and its answer, an error included, is read and
  // discarded. Does nothing on a closed connection. For the clean-up
  // statement of an abandoned read ("ROLLBACK"): it is on the connection
  // before the caller returns, ahead of anything queued later.
  void send_ignored(std::string sql);
  // Parse + Describe of the unnamed statement (never executed); the types
  // the server inferred for $1, $2, ... with schema and name.
  runtime::Task<Result<std::vector<TypeName>, DriverError>> parameter_types(std::string sql);
  // Parse + Describe of the unnamed statement (never executed); the result
  // columns with their types (empty for a statement without rows).
  runtime::Task<Result<std::vector<DescribedColumn>, DriverError>> describe_columns(std::string sql);

  const std::shared_ptr<detail::Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<detail::Connection> connection_;
};

// The driving side of a connection. Move-only; dropping it unspawned closes
// the connection.
class ConnectionHalf {
 public:
  ConnectionHalf() = default;
  explicit ConnectionHalf(std::shared_ptr<detail::Connection> connection);
  ConnectionHalf(ConnectionHalf&&) noexcept;
  ConnectionHalf& operator=(ConnectionHalf&&) noexcept;
  ConnectionHalf(const ConnectionHalf&) = delete;
  ConnectionHalf& operator=(const ConnectionHalf&) = delete;
  ~ConnectionHalf();

  // Starts the driver detached on the connection's own strand. Server
  // notices go as text into `notices` (when given); notifications are
  // dropped. The returned function ends the driver and closes the
  // connection; it is thread-safe and may be called any number of times.
  std::function<void()> spawn(std::shared_ptr<sql_run_feedback::PostgresNotices> notices) &&;

 private:
  std::shared_ptr<detail::Connection> connection_;
};

// The driver task of one open connection (ConnectionHalf::spawn): drives
// the socket for the connection's whole life and puts server notices into
// `notices` as text; notifications are dropped. The returned function
// aborts it, which closes the connection.
std::function<void()> spawn_postgres_driver(ConnectionHalf half,
                                            std::shared_ptr<sql_run_feedback::PostgresNotices> notices);

struct OpenedConnection {
  std::shared_ptr<Client> client;
  ConnectionHalf half;
  CancelToken cancel_token;
  // TLS was negotiated (false for prefer when the server declined).
  bool tls_in_use = false;
  // SCRAM-SHA-256-PLUS bound the login to the server's certificate.
  bool channel_bound = false;
};

// TCP connect to options.socket.address:port (keepalive on), SSLRequest per
// tls_mode with the handshake (SNI and host check from host_name), start-up
// and authentication (SCRAM-SHA-256, -PLUS over TLS when offered, MD5,
// cleartext). All of it within options.socket.connect_timeout.
runtime::Task<Result<OpenedConnection, DriverError>> connect(ConnectOptions options);

// The same over a TCP socket that is already connected (an SSH tunnel's
// local end): takes ownership of the file descriptor, closed on failure.
// options.socket.address is then only recorded in the cancel token.
runtime::Task<Result<OpenedConnection, DriverError>> connect_socket(int native_socket, ConnectOptions options);

// The CancelRequest procedure over a new connection to the token's address
// (SSLRequest as the session did; prefer goes on in plain text when
// declined). True when the request was written; no answer is read.
runtime::Task<bool> send_cancel(const CancelToken& token, std::optional<tls::TlsConnector> tls);

}  // namespace orvane::postgres_wire
