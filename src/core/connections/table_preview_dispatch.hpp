// The request of one table page as the preview command hands it to
// ConnectionManager::preview_table_page (core/connections/
// table_preview_dispatch.cpp), and the time limits of that read.
//
// The dispatch takes the first engine that has a registered session for the
// profile (DuckDB, SQLite, MySQL/MariaDB, SQL Server, PostgreSQL), holds that
// session's preview locks for the whole read, and keeps the page only when
// the profile's registered session is still the one it was read from.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/table_preview.hpp"

namespace orvane::connections {

// One page request. The sorts are already resolved (at most four).
struct TablePreviewRequest {
  std::string profile_id;
  std::string schema_name;
  std::string table_name;
  // The grid filter text; empty or blank means no filter.
  std::string filter_text;
  std::vector<contracts::PostgresPreviewSort> sorts;
  std::uint32_t offset = 0;
  // Passed on unchanged: the engine reads apply their own bounds.
  std::uint32_t page_size = 100;
  // Passed on unchanged, absent included.
  std::optional<bool> keyless_sorted;
};

// The page size of a request that names none.
inline constexpr std::uint32_t kDefaultPreviewPageSize = 100;

// 15 s scaled by the connection time-out multiplier (15, 30, 45 or 60 s).
std::chrono::steady_clock::duration preview_time_limit();
// The MySQL/MariaDB statement budget: 12000 ms scaled the same way.
std::uint64_t mysql_preview_budget_ms();
// How long the ROLLBACK after a timed-out PostgreSQL preview is waited for.
inline constexpr std::chrono::steady_clock::duration kPreviewRollbackWait = std::chrono::seconds(5);

}  // namespace orvane::connections
