// The object tree of a connected profile (the schemas of its database with
// their tables), read from the profile's live session of whichever engine it
// has and cached in that session.
//
// ConnectionManager::list_postgres_tables (object_tree.cpp) asks the session
// maps in the order DuckDB (never a tree), SQLite, MySQL/MariaDB, SQL Server,
// PostgreSQL. Every read follows one protocol:
//
//   catalog lock -> cache lookup (skipped on refresh) -> read -> cache store
//
// with a generation check that discards a tree read from a session that was
// replaced meanwhile. On PostgreSQL the check comes before the store (a
// cached tree is returned without one); on the other engines the session's
// own catalog() stores first and the dispatcher checks afterwards, cached
// trees included. Locks: the catalog lock first; under it the cache mutex,
// the engine's connection lock and (PostgreSQL) the session map's mutex, one
// at a time.
//
// This header holds the pure parts: the queries, the row mapping and
// ordering, and the error mappings.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/postgres_catalog.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"

namespace orvane::connections {

// One row per (schema, table) and one with a null table per schema without
// ordinary or partitioned tables; no partitions, no system schemas.
inline constexpr std::string_view kPostgresTreeQuery =
    "\nSELECT namespace.nspname, relation.relname, relation.relkind::text\n"
    "FROM pg_catalog.pg_namespace AS namespace\n"
    "LEFT JOIN pg_catalog.pg_class AS relation\n"
    "  ON namespace.oid = relation.relnamespace\n"
    " AND relation.relkind IN ('r', 'p')\n"
    " AND NOT relation.relispartition\n"
    "WHERE namespace.nspname <> 'pg_catalog'\n"
    "  AND namespace.nspname <> 'information_schema'\n"
    "  AND namespace.nspname NOT LIKE 'pg_toast%'\n"
    "  AND namespace.nspname NOT LIKE 'pg_temp%'\n"
    "ORDER BY namespace.nspname, relation.relname\n";

// The tree from the rows of kPostgresTreeQuery: (schema, table or NULL,
// kind "r" or "p"). Sorted with compare_identifiers (schema, then a schema's
// own row before its tables, then table name; stable), grouped by
// byte-equal schema names. A row that does not map, or a clock before 1970:
// metadata_query_failed.
Result<contracts::PostgresCatalog> build_catalog(std::string profile_id, std::string generation,
                                                 const std::vector<PostgresRow>& rows,
                                                 std::chrono::system_clock::time_point now);
Result<contracts::PostgresCatalog> build_catalog(std::string profile_id, std::string generation,
                                                 const std::vector<PostgresRow>& rows);

// SQLSTATE 42501: "The connected role is not allowed to read this part of
// the catalog."; anything else: "Orvane could not load table metadata."
// (both metadata_query_failed).
CommandError map_catalog_error(const postgres_wire::DriverError& error);

// Runs one catalog query without parameters on a session's client; a query
// error goes through map_catalog_error (a client other than the wire client
// keeps no SQLSTATE: every error is the generic one). Owns the client.
runtime::Task<Result<std::vector<PostgresRow>>> catalog_query_rows(std::shared_ptr<PostgresClient> client,
                                                                   std::string sql);

namespace mysql {

// The table list of the tree: the current database's base tables by name,
// MariaDB's system-versioned tables among them.
inline constexpr std::string_view kTreeTablesSql =
    "\nSELECT TABLE_NAME\nFROM information_schema.TABLES\nWHERE TABLE_SCHEMA = DATABASE()\n  AND TABLE_TYPE IN "
    "('BASE TABLE', 'SYSTEM VERSIONED')\nORDER BY TABLE_NAME\n";

// One schema named after the database, its tables in the given order, all of
// kind table. Fails only for a clock before 1970.
Result<contracts::PostgresCatalog> build_catalog(std::string profile_id, std::string generation, std::string database,
                                                 std::vector<std::string> tables);

// Server errors 1227 and 1044: connection_authorization_failed; every other
// failure: metadata_query_failed.
CommandError map_tree_error(const DriverReadError& error);

}  // namespace mysql

namespace sqlserver {

// The tree query, its schema filter in place.
std::string catalog_query();

// Server errors 229, 230, 262 and 916: connection_authorization_failed;
// every other failure (with or without a number): metadata_query_failed.
CommandError map_catalog_error(const DriverReadError& error);

// Consecutive byte-equal schema names form one schema, in list order; a true
// flag gives kind partitionedTable. Fails only for a clock before 1970.
Result<contracts::PostgresCatalog> build_catalog(std::string profile_id, std::string generation,
                                                 std::vector<std::tuple<std::string, std::string, bool>> tables);

// The rows of catalog_query() as (schema, table, partitioned): schema and
// table need a text form; the flag is a bit, or a non-zero int32 or uint8,
// and false for anything else.
Result<std::vector<std::tuple<std::string, std::string, bool>>> catalog_rows(
    const std::vector<SqlServerRow>& rows);

}  // namespace sqlserver

}  // namespace orvane::connections

namespace orvane::sqlite {

// Opens the file read-only (no SQLite mutex) and lists its tables except
// those LIKE 'sqlite_%', ordered by name without ASCII case, as schema
// "main". Cannot open: connection_unavailable "Orvane could not open the
// SQLite database file."; a failed statement, an unreadable name or a clock
// before 1970: metadata_query_failed. Blocking: run it on the blocking pool.
orvane::Result<contracts::PostgresCatalog> build_catalog(const std::filesystem::path& path, std::string profile_id,
                                                         std::string generation);

}  // namespace orvane::sqlite
