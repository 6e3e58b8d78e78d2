// The connection test of MySQL and MariaDB (see connection_manager.hpp): one
// connection through mysql::open_mysql_checked with the verification report
// (not through the opener table: the test always reaches the real server),
// its summary copied, the connection dropped before the reply. Nothing is
// registered.
#include "core/connections/connection_manager.hpp"
#include "core/connections/mysql_open.hpp"

namespace orvane::connections {

runtime::Task<Result<ConnectionSummary>> ConnectionManager::test_mysql_connection(
    contracts::PostgresConnectionRequest request, std::string engine) {
  std::optional<Result<PreparedMysqlConnection>> prepared;
  {
    mysql::MysqlOpenOptions options;
    options.read_only = false;
    options.verification = true;
    options.database_required = true;
    auto opening = mysql::open_mysql_checked(std::move(request), std::move(engine), std::move(options));
    prepared.emplace(co_await std::move(opening));
  }
  if (!*prepared) co_return fail(std::move(*prepared).error());
  ConnectionSummary summary = (*prepared)->summary;
  // Closes the connection (and its tunnel) before the reply goes out.
  prepared.reset();
  co_return summary;
}

}  // namespace orvane::connections
