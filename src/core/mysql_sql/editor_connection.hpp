// The MySQL/MariaDB editor's own connection as the editor session and its
// run use it: a text query whose result sets and rows are read one at a
// time (never a whole result in memory), the last OK reply (present only
// after a statement that ended well), the server thread id that KILL QUERY
// names, parameter binding commands, and a way to open a fresh connection
// with the same options when the control connection cannot send a kill.
//
// ClientEditorConnection is the real one, over mysql::Client (the editor
// opener takes the client out of the driver's MariadbConnection).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections/editor_session.hpp"
#include "core/mysql/client.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/sql_parameters/bind_mysql.hpp"

namespace orvane::mysql_sql {

using connections::mysql::MysqlDriverError;

// SERVER_STATUS_IN_TRANS and SERVER_STATUS_AUTOCOMMIT.
inline constexpr std::uint16_t kInTransactionFlag = 0x0001;
inline constexpr std::uint16_t kAutocommitFlag = 0x0002;

// What the connection's last OK reply said.
struct LastOk {
  std::uint16_t status_flags = 0;
  std::uint32_t warnings = 0;
};

// A connection that can send one statement and is then dropped (the
// control connection, or a fresh one for a single KILL QUERY).
class ControlLink {
 public:
  virtual ~ControlLink() = default;
  virtual runtime::Task<Status<MysqlDriverError>> execute_text(std::string sql) = 0;
  // The client's quit message within 3 seconds, then the socket closed.
  virtual runtime::Task<void> close_politely() = 0;
  // Closes at once, without waiting for the server.
  virtual void drop() = 0;
};
using ControlOpener = std::function<runtime::Task<Result<std::shared_ptr<ControlLink>, MysqlDriverError>>()>;

class MysqlEditorConnection : public connections::EditorConnection, public sql_parameters::MysqlCommandConnection {
 public:
  // The server's id of this connection's thread (the KILL QUERY target).
  virtual std::uint64_t thread_id() const = 0;
  // The last OK reply; none after a statement that failed (or one whose
  // results were not read to the end).
  virtual std::optional<LastOk> last_ok() const = 0;

  // Sends `sql` and reads the head of its first result; then next_row
  // until none, then next_result until none. Reading a statement to its
  // end sets last_ok.
  virtual runtime::Task<Result<mysql::ResultHead, MysqlDriverError>> query(std::string sql) = 0;
  virtual runtime::Task<Result<std::optional<mysql::RowView>, MysqlDriverError>> next_row() = 0;
  virtual runtime::Task<Result<std::optional<mysql::ResultHead>, MysqlDriverError>> next_result() = 0;
  // Every row of the first row set as text (SHOW WARNINGS, sql_mode reads).
  virtual runtime::Task<Result<std::vector<mysql::TextRow>, MysqlDriverError>> query_rows(std::string sql) = 0;
  // A prepared statement run once with `params`; its rows.
  virtual runtime::Task<Result<std::vector<mysql::TextRow>, MysqlDriverError>> prepared_rows(
      std::string sql, std::vector<sql_parameters::MysqlParameter> params) = 0;

  // Opens a new connection with this connection's options (KILL QUERY when
  // the control connection cannot).
  virtual ControlOpener fresh_opener() const = 0;

  // The editor's own transaction statements (BEGIN, COMMIT, ROLLBACK).
  runtime::Task<connections::TransactionStatementOutcome> run_transaction_statement(std::string sql) override;
  // Not used: the MySQL session reads its state itself (session.cpp).
  runtime::Task<Result<contracts::SqlTransactionStatus>> transaction_status() override;
};

// Whether a driver error came from the server: mysql::is_server_error.
using mysql::is_server_error;

// A ControlLink over a client. `keep_alive` (the driver connection the client
// came from, with whatever it holds open for it) lives as long as the link.
std::shared_ptr<ControlLink> control_link(std::shared_ptr<mysql::Client> client,
                                          std::shared_ptr<void> keep_alive = nullptr);

// The editor connection over a client. `fresh` opens another client with
// the same options; `keep_alive` (the driver connection the client came
// from) lives as long as this connection.
class ClientEditorConnection final : public MysqlEditorConnection {
 public:
  ClientEditorConnection(std::shared_ptr<mysql::Client> client, ControlOpener fresh,
                         std::shared_ptr<void> keep_alive = nullptr);
  ~ClientEditorConnection() override;

  std::uint64_t thread_id() const override;
  std::optional<LastOk> last_ok() const override { return last_ok_; }
  runtime::Task<Result<mysql::ResultHead, MysqlDriverError>> query(std::string sql) override;
  runtime::Task<Result<std::optional<mysql::RowView>, MysqlDriverError>> next_row() override;
  runtime::Task<Result<std::optional<mysql::ResultHead>, MysqlDriverError>> next_result() override;
  runtime::Task<Result<std::vector<mysql::TextRow>, MysqlDriverError>> query_rows(std::string sql) override;
  runtime::Task<Result<std::vector<mysql::TextRow>, MysqlDriverError>> prepared_rows(
      std::string sql, std::vector<sql_parameters::MysqlParameter> params) override;
  runtime::Task<Status<MysqlDriverError>> execute_prepared(std::string sql,
                                                           std::vector<sql_parameters::MysqlParameter> params) override;
  runtime::Task<Status<MysqlDriverError>> execute_text(std::string sql) override;
  ControlOpener fresh_opener() const override { return fresh_; }
  void close() override;

  const std::shared_ptr<mysql::Client>& client() const { return client_; }

 private:
  void settle(bool ok);

  std::shared_ptr<mysql::Client> client_;
  ControlOpener fresh_;
  std::shared_ptr<void> keep_alive_;
  std::optional<LastOk> last_ok_;
};

}  // namespace orvane::mysql_sql
