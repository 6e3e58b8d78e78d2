// The MySQL/MariaDB driver's connection as the rest of Orvane holds it: one
// `mysql::Client` behind the interfaces the features read through.
//
//   MariadbConnection            DriverConnection reads (database lists,
//                                object tree, completion, table reads), the
//                                statement runner of opening, grid edits
//   MariadbCommandConnection     the commands of parameter binding (SET with
//                                bound values, PREPARE), over the same client
//
// Neither locks: the session's connection lock (or the editor's) is held by
// every caller, and the client serves one operation at a time. A client
// broken by an abandoned operation fails every later call; the owner drops
// the connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections/engine_sessions.hpp"
#include "core/connections/mysql_open.hpp"
#include "core/mysql/client.hpp"
#include "core/mysql/grid_edits.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sql_parameters/bind_mysql.hpp"

namespace orvane::mysql {

// The tree read's second statement: the current database's tables (MariaDB
// lists system-versioned tables under their own type).
inline constexpr std::string_view kTreeTablesSql =
    "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
    "AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED') ORDER BY TABLE_NAME";

// Whether the server sent the error (a server error number), as opposed to
// a failure of the client or the connection.
bool is_server_error(const MysqlDriverError& error);

class MariadbCommandConnection final : public sql_parameters::MysqlCommandConnection {
 public:
  explicit MariadbCommandConnection(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  runtime::Task<Status<MysqlDriverError>> execute_prepared(
      std::string sql, std::vector<sql_parameters::MysqlParameter> parameters) override;
  runtime::Task<Status<MysqlDriverError>> execute_text(std::string sql) override;

 private:
  std::shared_ptr<Client> client_;
};

class MariadbConnection final : public connections::mysql::MysqlStatementConnection, public EditConnection {
 public:
  // `engine` is "mysql" or "mariadb": the wording of mapped errors.
  MariadbConnection(std::shared_ptr<Client> client, std::string engine);

  const std::shared_ptr<Client>& client() const { return client_; }
  // The parameter-binding commands over the same client.
  MariadbCommandConnection& commands() { return commands_; }

  // --- DriverConnection (the tree read is the base class's, over text_rows) ---
  runtime::Task<Result<std::vector<std::optional<std::string>>>> first_column_texts(std::string sql) override;
  runtime::Task<Result<std::vector<std::vector<std::optional<std::string>>>, connections::DriverReadError>> text_rows(
      std::string sql) override;
  runtime::Task<Result<std::vector<connections::MysqlTextRow>, connections::DriverReadError>> mysql_text_rows(
      std::string sql, std::vector<std::string> params) override;

  // --- MysqlStatementConnection: one statement, its results discarded ---
  runtime::Task<Status<MysqlDriverError>> execute(std::string sql) override;

  // --- EditConnection ---
  runtime::Task<Result<std::vector<EditRow>, DriverError>> query(std::string sql,
                                                                 std::vector<EditParam> params) override;
  runtime::Task<Result<StatementReport, DriverError>> execute(std::string sql, std::vector<EditParam> params) override;
  runtime::Task<Status<DriverError>> execute_text(std::string sql) override;

 private:
  std::shared_ptr<Client> client_;
  std::string engine_;
  MariadbCommandConnection commands_;
};

}  // namespace orvane::mysql
