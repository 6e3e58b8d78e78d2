// The SQLite table reads of the grid (the table list is built in
// core/connections/object_tree.cpp): one preview page with its column metadata, and the filtered row count.
// Each runs on a blocking thread and opens the database file itself,
// read-only (see open_file.hpp), closing it before it returns. SQLite files
// show one schema, "main"; a request naming another schema is answered as
// if the table did not exist. Identifiers are double-quoted; filter values
// are bound as text parameters. SQLite's own error text is never passed on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contracts/table_preview.hpp"
#include "core/connections/table_preview_dispatch.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

// (orvane::Result is spelled out: core/sqlite/error.hpp gives this namespace
// a Result of its own.)

namespace orvane::sqlite {

// One page of `request.table_name` in the file: at most page_size rows (and
// whether more follow), the columns with keys, unique indexes, leading
// index columns, foreign keys, display kinds and edit kinds, each row's
// identity and the relation's editability. With a `time_limit`, a read still
// running when it passes is interrupted: table_preview_timed_out.
orvane::Result<contracts::PostgresTablePreview> load_table_preview(
    const std::filesystem::path& path, std::string session_id, const connections::TablePreviewRequest& request,
    std::optional<std::chrono::steady_clock::duration> time_limit = std::nullopt);

// The filtered row count of a table or view of the "main" schema: a count,
// none when `budget` passed before the statement ended, or the failure.
orvane::Result<std::optional<std::int64_t>> count_table_rows(const std::filesystem::path& path,
                                                             const std::string& schema, const std::string& table,
                                                             const std::string& filter_text,
                                                             std::chrono::milliseconds budget);

// Fills `indexed` and `uniqueIndexes` from the table's indexes;
// table_preview_failed when an index pragma fails.
orvane::Status<CommandError> add_index_metadata(Connection& connection, const std::string& table,
                                        std::vector<contracts::PostgresPreviewColumn>& columns);
// Fills `foreignKey` from the table's foreign keys; never fails (an
// unreadable or unresolvable key is left out).
void add_foreign_keys(Connection& connection, const std::string& table,
                      std::vector<contracts::PostgresPreviewColumn>& columns);

// " ORDER BY ..." for the sorts (in request order) and then each key column
// no sort names, ascending; empty with neither.
std::string preview_ordering(const std::vector<contracts::PostgresPreviewSort>& sorts,
                             const std::vector<std::string>& key_columns);
// The names to order a table without a primary key by: the first of
// "rowid", "_rowid_", "oid" no column uses (ASCII case ignored) for a table;
// every column for a table whose columns use all three names, or when sorts
// were requested; else none.
std::vector<std::string> sqlite_keyless_order(bool is_table,
                                              const std::vector<contracts::PostgresPreviewColumn>& columns,
                                              bool sorted);

}  // namespace orvane::sqlite
