// MySQL/MariaDB opening and read-only switching (see mysql_open.hpp).
#include "core/connections/mysql_open.hpp"

#include <memory>
#include <utility>

#include "core/connections/engine_openers.hpp"

namespace orvane::connections {

namespace mysql {

CommandError map_mysql_error(const MysqlDriverError& error, std::string_view engine) {
  CommandError mapped =
      CommandError(CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement.")
          .for_engine(engine);
  if (error.server_message.empty()) return mapped;
  return std::move(mapped).with_server_message(error.server_message);
}

runtime::Task<Result<PreparedMysqlConnection>> open_mysql_checked(contracts::PostgresConnectionRequest request,
                                                                  std::string engine, MysqlOpenOptions options) {
  (void)options;
  (void)request;
  if (engine != "mysql" && engine != "mariadb") {
    co_return fail(CommandError(CommandErrorCode::connection_invalid_input, "The connection settings are invalid."));
  }
  // No driver in this build yet.
  co_return fail(engine_unavailable(engine));
}

runtime::Task<Result<PreparedMysqlConnection>> open_mysql_connection(contracts::PostgresConnectionRequest request,
                                                                     bool read_only, bool database_required) {
  // Named first: temporaries inside a co_await expression are destroyed
  // twice by g++ 12.
  std::string engine = "mysql";
  const MysqlOpenOptions options{read_only, false, database_required};
  auto opening = open_mysql_checked(std::move(request), std::move(engine), options);
  co_return co_await std::move(opening);
}

runtime::Task<Result<PreparedMysqlConnection>> open_mariadb_connection(contracts::PostgresConnectionRequest request,
                                                                       bool read_only, bool database_required) {
  std::string engine = "mariadb";
  const MysqlOpenOptions options{read_only, false, database_required};
  auto opening = open_mysql_checked(std::move(request), std::move(engine), options);
  co_return co_await std::move(opening);
}

}  // namespace mysql

runtime::Task<Status<>> PreparedMysqlConnection::set_read_only() {
  const std::string engine = summary.engine.empty() ? std::string("mysql") : summary.engine;
  auto runner = std::dynamic_pointer_cast<mysql::MysqlStatementConnection>(connection);
  if (!runner) co_return fail(mysql::map_mysql_error({}, engine));
  auto trying = runner->execute("SET SESSION transaction_read_only = ON");
  auto first = co_await std::move(trying);
  if (!first) {
    // Servers before MySQL 5.7.20 (and MariaDB) know only the older name.
    auto falling_back = runner->execute("SET SESSION tx_read_only = 1");
    auto second = co_await std::move(falling_back);
    if (!second) co_return fail(mysql::map_mysql_error(second.error(), engine));
  }
  read_only = true;
  co_return ok();
}

}  // namespace orvane::connections
