// The editor completion of a connected profile: every relation with its
// columns, their types and enum values, and (PostgreSQL only) the list of
// partitions, in one read of the profile's live catalog session.
//
// ConnectionManager::list_postgres_completion asks the session registries
// in the order MySQL/MariaDB, SQL Server, PostgreSQL; the first that has a
// session for the profile answers:
//
//   MySQL/MariaDB  LiveMysqlSession::completion      page lock -> connection
//                  lock, one information_schema query under the catalog time
//                  limit; then the registry must still hold that session
//   SQL Server     LiveSqlServerSession::completion  page lock -> connection
//                  lock, one sys.columns query under the limit; then the
//                  same check through ensure_sqlserver_generation
//   PostgreSQL     read_postgres_completion          no lock, no limit: the
//                  columns and the partitions queries in one simple-protocol
//                  message (one round trip) on the session's client
//
// Rows arrive ordered by schema, relation and column position, and are
// grouped in one pass (add_completion_column): a row joins the last relation
// when its schema and relation names are byte-equal to it, else it starts a
// new one. So no relation has an empty column list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/completion.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

// The live user columns of ordinary and partitioned tables, views,
// materialized views and foreign tables outside the system schemas, with
// the type text and the enum labels in sort order (an empty array for any
// other type). Partitions are left out.
extern const std::string_view kCompletionColumnsQuery;
// The partitions (tables, partitioned tables, foreign tables) of every
// schema except the toast and temporary ones.
extern const std::string_view kCompletionPartitionsQuery;

// Reads the text form of a one-dimensional PostgreSQL text array ("{}",
// "{a,b}", "{\"x y\",\"a\\\"b\"}"): the elements in order. None for any text
// that is not such an array, or that holds a NULL element.
std::optional<std::vector<std::string>> parse_text_array(std::string_view text);

// Appends one column to the last relation when (schema, relation) equals its
// names byte for byte, else appends a new relation holding the column.
void add_completion_column(std::vector<contracts::PostgresCompletionRelation>& relations, std::string schema,
                           std::string relation, contracts::PostgresCompletionColumn column);

// The PostgreSQL snapshot from the rows of the two queries: column rows are
// (schema, relation, column, type, enum label array), partition rows
// (schema, name). A row that does not decode: metadata_query_failed. The
// partition list is always present (empty when there are none).
Result<contracts::PostgresCompletionSnapshot> postgres_completion_snapshot(std::string profile_id,
                                                                           std::string generation,
                                                                           const std::vector<PostgresRow>& columns,
                                                                           const std::vector<PostgresRow>& partitions);

// Runs both queries on `client` (the wire client: in one simple-protocol
// message; another client: one after the other) and builds the snapshot. A
// query refused with SQLSTATE 42501: "The connected role is not allowed to
// read this part of the catalog."; any other failure: "Orvane could not
// load table metadata." (both metadata_query_failed).
runtime::Task<Result<contracts::PostgresCompletionSnapshot>> read_postgres_completion(
    std::shared_ptr<PostgresClient> client, std::string profile_id, std::string generation);

namespace mysql {

// The information_schema.COLUMNS query of the current database, one clause
// per line.
std::string completion_query();

// The snapshot from rows of (TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME,
// COLUMN_TYPE, DATA_TYPE): the type is COLUMN_TYPE, the enum values are
// parsed from it when DATA_TYPE is "enum" in any letter case. No partition
// list. A row with fewer than five cells or a NULL cell:
// metadata_query_failed.
Result<contracts::PostgresCompletionSnapshot> completion_snapshot(
    std::string profile_id, std::string generation, const std::vector<std::vector<std::optional<std::string>>>& rows);

}  // namespace mysql

namespace sqlserver {

// The sys.columns query of the current database: user tables and views,
// without hidden columns, shipped objects and the twelve system schemas.
std::string completion_query();

// The snapshot from rows of (schema, object, column, type name, max_length,
// precision, scale): the four names are required texts (else
// metadata_query_failed), a missing number counts as 0, the type is
// sqlserver_type_label's; no enum values, no partition list.
Result<contracts::PostgresCompletionSnapshot> completion_snapshot(std::string profile_id, std::string generation,
                                                                  const std::vector<SqlServerRow>& rows);

}  // namespace sqlserver

}  // namespace orvane::connections
