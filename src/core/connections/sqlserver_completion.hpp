// The SQL Server editor's catalog reads on the profile's catalog session:
// the completion names of one database, read with one batch of three
// statements (DB_NAME(), the columns of every user table and view, the
// synonyms), and the databases an editor may switch to.
//
// A named database is read inside the same batch through
//   EXEC [name].sys.sp_executesql N'batch'
// so the catalog session's own current database never changes.
//
// The session reads are LiveSqlServerSession::editor_completion and
// editor_databases (engine_sessions.hpp); the connection manager's entry
// points add the session lookup and the generation check. This header holds
// the texts and the row mapping.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sqlserver_editor.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"

namespace orvane::connections::sqlserver {

// The column query of the completion batch (tables and views, no hidden
// columns, no system or fixed-role schemas), ordered by schema, object and
// column id.
std::string editor_column_query();
// The synonym query: every synonym, in the server's order.
std::string editor_synonym_query();
// "SELECT DB_NAME();\n{columns};\n{synonyms}".
std::string editor_completion_batch();

// The database an editor names: none when absent, empty or only white
// space; otherwise the value unchanged.
std::optional<std::string> named_database(const std::optional<std::string>& database);
// The text the completion sends: the batch itself, or with a database the
// batch wrapped as "EXEC [db].sys.sp_executesql N'...'" ("]" doubled in the
// name, "'" doubled in the batch). A name of more than 128 characters, or
// with U+0000: metadata_query_failed.
Result<std::string> editor_completion_text(const std::optional<std::string>& database);

// The reply from the batch's result sets: exactly three (DB_NAME(), columns,
// synonyms), else metadata_query_failed; a missing or NULL name cell fails
// the whole read. Columns group into the last relation while its schema and
// name are byte-equal. The profile id and generation are left empty.
Result<contracts::SqlServerEditorCompletion> completion_from(
    const std::vector<std::vector<SqlServerRow>>& result_sets);

inline constexpr std::string_view kEditorDatabaseProbe =
    "SELECT DB_NAME(), CAST(SERVERPROPERTY('EngineEdition') AS int)";
inline constexpr std::string_view kEditorDatabaseList =
    "SELECT name\n"
    "FROM sys.databases\n"
    "WHERE database_id > 4\n"
    "  AND state = 0\n"
    "  AND HAS_DBACCESS(name) = 1\n"
    "ORDER BY name";
// Azure SQL Database: no switching, the list is the current database alone.
inline constexpr std::int64_t kAzureSqlDatabaseEdition = 5;

}  // namespace orvane::connections::sqlserver
