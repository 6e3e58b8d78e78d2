// The connection test of MySQL and MariaDB (see connection_manager.hpp): one
// connection through the engine's opener, its summary copied, the connection
// dropped before the reply. Nothing is registered.
#include "core/connections/connection_manager.hpp"

namespace orvane::connections {

runtime::Task<Result<ConnectionSummary>> ConnectionManager::test_mysql_connection(
    contracts::PostgresConnectionRequest request, std::string engine) {
  const auto& opener = engine == "mysql" ? openers_.mysql : openers_.mariadb;
  std::optional<Result<PreparedMysqlConnection>> prepared;
  {
    auto opening = opener(std::move(request), false, true);
    prepared.emplace(co_await std::move(opening));
  }
  if (!*prepared) co_return fail(std::move(*prepared).error());
  ConnectionSummary summary = (*prepared)->summary;
  // Closes the connection (and its tunnel) before the reply goes out.
  prepared.reset();
  co_return summary;
}

}  // namespace orvane::connections
