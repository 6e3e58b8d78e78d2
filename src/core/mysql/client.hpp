// One MySQL/MariaDB client connection on the async runtime, over MariaDB
// Connector/C's non-blocking calls: no thread is ever blocked on the
// server. Every operation waits on the connection's socket through the
// runtime; a connection serves one operation at a time (its users hold a
// lock around it).
//
// A connection whose operation was abandoned part way (a time limit or a
// cancellation ended the awaiting task) is broken: the protocol state is
// unknown, so every later operation fails at once and the owner drops it.
//
// Results are read in the text protocol (`query`, then rows as they
// arrive, then further result sets) or, for statements with parameters,
// as one prepared statement run once with its values bound as text
// (`run_prepared`, rows fetched whole, every cell as text).
//
// Connector/C types stay inside client.cpp; this header is plain C++.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/connections/mysql_open.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"

namespace orvane::mysql {

// {code, sql_state, server_message}: the server's number and text, or a
// client failure (code 2000..2999, or 0 for our own) with our own text.
using connections::mysql::MysqlDriverError;

// How TLS is used by one connection attempt.
enum class ClientTls : std::uint8_t {
  off,       // plain connection
  accept,    // TLS, any server certificate accepted
  chain,     // TLS, the certificate chain must verify
  full,      // TLS, chain verified and the host name checked (our own check)
};

struct ClientOptions {
  // The configured host name: the TLS name, never resolved by the library.
  std::string host_name;
  // The one resolved address this attempt connects to (numeric text).
  std::string address;
  std::uint16_t port = 3306;
  std::string user;
  std::optional<Secret> password;
  // The default database; none or empty: no database selected.
  std::optional<std::string> database;
  // Limit of the whole connect (TCP, TLS, login, setup statement).
  std::chrono::milliseconds connect_timeout{10000};

  ClientTls tls = ClientTls::off;
  // PEM file of the only trust roots (none: the system's roots).
  std::optional<std::filesystem::path> ca_file;
  // The client identity as PEM text (certificate and key); handed to the
  // library through a private file that is removed as soon as the
  // connection is made.
  std::optional<Secret> identity_pem;

  // The clear-text password plugin is allowed only with TLS in use.
  bool allow_cleartext = false;
  // Statement run right after the login ("SET NAMES utf8mb4" when empty).
  std::string init_statement;
  // Always on for our connections: CLIENT_FOUND_ROWS, multi-results;
  // multi-statements and LOCAL INFILE off; the authentication plugins
  // restricted to the password plugins.
};

// What the server said about one result of the text protocol.
struct ColumnInfo {
  std::string name;        // alias as the result names it
  std::string org_name;    // the underlying column, empty for expressions
  std::string table;       // alias of the table
  std::string org_table;   // the underlying table
  std::string database;
  std::uint32_t type = 0;  // enum_field_types value
  std::uint32_t flags = 0; // column flags (NOT_NULL_FLAG, BINARY_FLAG, ...)
  std::uint32_t charset = 0;
  std::uint64_t length = 0;
  std::uint32_t decimals = 0;
};

// One result of a statement: a row set (columns not empty) or an OK report.
struct ResultHead {
  std::vector<ColumnInfo> columns;
  std::uint64_t affected_rows = 0;   // OK reports only
  std::uint64_t insert_id = 0;
  std::uint32_t warnings = 0;        // set once the result is read to its end
  std::string info;                  // e.g. "Rows matched: 1  Changed: 0  Warnings: 0"
};

// The current row of a streamed result; valid until the next call on the
// connection.
class RowView {
 public:
  RowView() = default;
  RowView(char** cells, const unsigned long* lengths, std::size_t count)
      : cells_(cells), lengths_(lengths), count_(count) {}
  std::size_t size() const { return count_; }
  // None for NULL.
  std::optional<std::string_view> operator[](std::size_t idx) const {
    if (cells_[idx] == nullptr) return std::nullopt;
    return std::string_view(cells_[idx], lengths_[idx]);
  }

 private:
  char** cells_ = nullptr;
  const unsigned long* lengths_ = nullptr;
  std::size_t count_ = 0;
};

using TextRow = std::vector<std::optional<std::string>>;

// A value bound to a prepared statement.
struct ClientNull {};
using ClientParam = std::variant<ClientNull, std::int64_t, std::string>;

struct PreparedRun {
  std::vector<ColumnInfo> columns;  // empty for a statement without rows
  std::vector<TextRow> rows;
  std::uint64_t affected_rows = 0;
  std::uint64_t insert_id = 0;
  std::uint32_t warnings = 0;
};

// TLS facts of an open connection.
struct ClientTlsFacts {
  std::string version;  // e.g. "TLSv1.3"; empty without TLS
  std::string cipher;
};

// What kind of failure a client error is, for the wording of connection
// failures: the server answered with an error; no server accepted the TCP
// connection (connecting without blocking, the library loses the system's
// error number: refused and unreachable both count as refused); a time limit passed
// (our own connect limit, or the system's); anything else.
enum class ClientFailure : std::uint8_t { server, refused, timed_out, other };
ClientFailure client_failure_kind(const MysqlDriverError& error);

class Client {
 public:
  // One attempt to the options' address within its connect time limit.
  static runtime::Task<Result<std::shared_ptr<Client>, MysqlDriverError>> connect(ClientOptions options);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::uint64_t thread_id() const;
  std::string server_version() const;
  // The numeric address the connection was made to (the options' address).
  std::string address() const;
  // The status flags of the last reply (SERVER_STATUS_IN_TRANS, ...).
  std::uint16_t server_status() const;
  ClientTlsFacts tls() const;
  // Whether an earlier operation was abandoned or failed the connection.
  bool broken() const;

  // Sends `sql` (text protocol) and reads the head of its first result.
  // Rows of a row set are then read with `next_row`; `next_result` moves to
  // the following result, if any. A statement error fails the call (later
  // statements of a multi-result reply are not reached).
  runtime::Task<Result<ResultHead, MysqlDriverError>> query(std::string sql);
  // The next row of the current row set, or none at its end (the head's
  // warnings count is then final: see `warning_count`).
  runtime::Task<Result<std::optional<RowView>, MysqlDriverError>> next_row();
  // The next result of the reply, or none when the reply is complete.
  runtime::Task<Result<std::optional<ResultHead>, MysqlDriverError>> next_result();
  std::uint32_t warning_count() const;

  // Whole-reply helpers over the calls above: every row of the first row
  // set as text (later results read and discarded); and a statement whose
  // results are all discarded.
  runtime::Task<Result<std::vector<TextRow>, MysqlDriverError>> query_rows(std::string sql);
  runtime::Task<Result<ResultHead, MysqlDriverError>> execute(std::string sql);

  // Prepares `sql` ("?" placeholders), runs it once with `params` and
  // closes the statement (also when the run fails).
  runtime::Task<Result<PreparedRun, MysqlDriverError>> run_prepared(std::string sql, std::vector<ClientParam> params);

  // "COM_PING" round trip.
  runtime::Task<Status<MysqlDriverError>> ping();
  // Sends COM_QUIT within `limit`, then closes the socket.
  runtime::Task<void> close_politely(std::chrono::milliseconds limit);
  // Closes the socket at once.
  void close();

  struct State;

 private:
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::mysql
