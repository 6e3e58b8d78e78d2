// Opening SQL Server connections: the entry point every feature uses for
// the engine.
//
//   open_sqlserver_connection(request, read_only, database_required)
//     validate, resolve secrets, SSH tunnel, connect and log in within the
//     driver's time limits; every failure worded for "sqlserver". The
//     prepared connection carries a read-only flag that its live session
//     keeps (a locked profile sets it; no statement is sent).
//
// The SQL Server driver is not part of this build: until it is wired, every
// opening answers connection_unavailable "Orvane could not connect to the
// SQL Server server.".
#pragma once

#include "contracts/connection_request.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections::sqlserver {

runtime::Task<Result<PreparedSqlServerConnection>> open_sqlserver_connection(
    contracts::PostgresConnectionRequest request, bool read_only, bool database_required);

}  // namespace orvane::connections::sqlserver
