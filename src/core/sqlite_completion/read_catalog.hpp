// The relations and columns a SQLite editor connection can complete: its
// main database and its temporary tables, read through PRAGMA table_list
// and table_xinfo, within a time budget and fixed size limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "contracts/completion.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::sqlite_sql::completion {

// Past these the read fails rather than hand the editor a huge list.
inline constexpr std::size_t kMaxRelations = 2000;
inline constexpr std::size_t kMaxColumns = 20000;
// Names and types of all kept relations and columns, plus 4 per relation.
inline constexpr std::size_t kMaxTextBytes = 1048576;

// The schema versions of main and temp ("PRAGMA main.schema_version",
// "PRAGMA temp.schema_version"); none when either cannot be read.
std::optional<std::pair<std::int64_t, std::int64_t>> schema_versions(sqlite::Connection& connection);

// Reads the catalog; sorted by schema, then name (byte order, stable).
// metadata_query_failed on any SQLite error, when `deadline` has passed
// before a row, past the limits above, or when the schema versions changed
// during the read. The caller installs the
// progress handler that stops a statement at the deadline.
Result<std::vector<contracts::PostgresCompletionRelation>> read_catalog(
    sqlite::Connection& connection, std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::sqlite_sql::completion
