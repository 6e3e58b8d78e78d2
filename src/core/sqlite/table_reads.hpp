// The SQLite table reads of the grid: one preview page and the filtered row
// count. Both run on a blocking thread and open the database file
// themselves; identifiers are double-quoted (inner quotes doubled) and
// filter values are bound as text parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "contracts/table_preview.hpp"
#include "core/connections/table_preview_dispatch.hpp"
#include "core/result.hpp"

namespace orvane::sqlite {

// One page of `request.table_name` in the file (blocking).
Result<contracts::PostgresTablePreview> load_table_preview(const std::filesystem::path& path, std::string session_id,
                                                           const connections::TablePreviewRequest& request);

// The filtered row count of a table or view of the "main" schema (blocking):
// a count, none when `budget` passed before the statement ended, or the
// failure.
Result<std::optional<std::int64_t>> count_table_rows(const std::filesystem::path& path, const std::string& schema,
                                                     const std::string& table, const std::string& filter_text,
                                                     std::chrono::milliseconds budget);

}  // namespace orvane::sqlite
