// Listing the databases of a server for the connection form: each list opens
// short-lived read-only connections of its own from a copy of the unsaved
// request, reads the names the user can open and closes them again. Nothing
// is registered with the connection manager.
//
// Every attempt's copy gets "connectTimeoutSeconds" capped at 3 seconds times
// the timeout factor (1 to 4) and its own "database":
//
//   PostgreSQL   each of database_probe_names in turn, one after the other;
//                the first attempt whose connection and query both succeed
//                answers; otherwise the last attempt's failure (a query
//                failure as sql_execution_failed worded for PostgreSQL)
//   MySQL,       "" (no default database); open or query failure is the
//   MariaDB      answer
//   SQL Server   ""; when that open fails against an Azure SQL host and the
//                request names a database (trimmed), one more attempt with
//                the request's own database (untrimmed); its failure
//                reports the first one's
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/connections/engine_openers.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

inline constexpr std::string_view kPostgresDatabaseListSql =
    "\nSELECT pg_catalog.pg_database.datname\n"
    "FROM pg_catalog.pg_database\n"
    "WHERE pg_catalog.pg_database.datallowconn\n"
    "  AND NOT pg_catalog.pg_database.datistemplate\n"
    "ORDER BY pg_catalog.pg_database.datname\n";

inline constexpr std::string_view kMysqlDatabaseListSql =
    "\nSELECT SCHEMA_NAME\n"
    "FROM information_schema.SCHEMATA\n"
    "WHERE SCHEMA_NAME NOT IN ('mysql', 'information_schema', 'performance_schema', 'sys')\n"
    "ORDER BY SCHEMA_NAME\n";

inline constexpr std::string_view kSqlServerDatabaseListSql =
    "\nSELECT name\n"
    "FROM sys.databases\n"
    "WHERE database_id > 4\n"
    "  AND state = 0\n"
    "  AND HAS_DBACCESS(name) = 1\n"
    "ORDER BY name\n";

// The connect time limit of one list attempt: the smaller of the request's
// and 3 seconds times `factor` (0 counts as 1, above 4 as 4).
std::uint8_t database_list_timeout(std::uint8_t requested_seconds, std::uint32_t factor);

// The lists; the request is read only (each attempt works on a copy).
runtime::Task<Result<std::vector<std::string>>> list_postgres_databases(
    const contracts::PostgresConnectionRequest& request, const EngineOpeners::Postgres& open);
runtime::Task<Result<std::vector<std::string>>> list_mysql_databases(
    const contracts::PostgresConnectionRequest& request, const EngineOpeners::Mysql& open);
runtime::Task<Result<std::vector<std::string>>> list_sqlserver_databases(
    const contracts::PostgresConnectionRequest& request, const EngineOpeners::SqlServer& open);

}  // namespace orvane::connections
