// SQL Server opening (see sqlserver_open.hpp).
#include "core/connections/sqlserver_open.hpp"

#include "core/connections/engine_openers.hpp"

namespace orvane::connections::sqlserver {

runtime::Task<Result<PreparedSqlServerConnection>> open_sqlserver_connection(
    contracts::PostgresConnectionRequest request, bool read_only, bool database_required) {
  (void)request;
  (void)read_only;
  (void)database_required;
  // No driver in this build yet.
  co_return fail(engine_unavailable("sqlserver"));
}

}  // namespace orvane::connections::sqlserver
