// Row counts of a table or view for the grid (command count_table_rows):
// the reply record, the PostgreSQL count and its query, and the limits.
//
// A count is exact (a full COUNT over the filtered relation) and bounded in
// time: a count that does not finish in time is not a failure, the reply
// then carries no count and "timedOut": true.
//
//   engine       clock starts                locks while counting          limits
//   SQLite       session found               none (own read-only file)     3 s budget, fixed
//   MySQL        session found               inspector, then connection    3000 ms x m budget, 5 s x m overall
//   SQL Server   session found               table-read, then connection   3 s x m overall
//   PostgreSQL   the three locks held        the three exclusive locks     3000 ms x m statement, 5 s x m overall
//
// (m: the connection time-out multiplier, 0 counting as 1 and above 4 as 4.)
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/connections/postgres_client.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

// The reply of count_table_rows.
struct TableRowCount {
  // The live session that counted (the profile's connection generation).
  std::string session_generation;
  // None when the count did not finish in time.
  std::optional<std::int64_t> count;
  // True exactly when `count` is none.
  bool timed_out = false;
  // Whole milliseconds from the engine's clock start to the reply; saturating.
  std::uint64_t elapsed_ms = 0;
};
ORVANE_RECORD(TableRowCount, session_generation, count, timed_out, elapsed_ms)

// The reply for `session_id`, timed from `started` to now.
TableRowCount table_row_count(std::string session_id, std::optional<std::int64_t> count,
                              std::chrono::steady_clock::time_point started);

// "SELECT count(*) FROM {}.{} WHERE ({})" with both names double-quoted.
std::string build_postgres_count_query(std::string_view schema, std::string_view table, std::string_view filter_sql);

// The count of one PostgreSQL relation under the filter: a count, none when
// the server stopped the statement at `statement_timeout_ms` (SQLSTATE
// 57014), or the failure. The caller holds the session's three locks.
runtime::Task<Result<std::optional<std::int64_t>>> count_postgres_table_rows(std::shared_ptr<PostgresClient> client,
                                                                             std::string schema, std::string table,
                                                                             std::string filter_text,
                                                                             std::uint64_t statement_timeout_ms);

// The fixed SQLite budget (not scaled).
inline constexpr std::chrono::milliseconds kSqliteCountBudget{3000};
// 3000 ms scaled: the statement budget of MySQL/MariaDB and PostgreSQL counts.
std::uint64_t count_statement_budget_ms();
// 5 s scaled: the overall limit of MySQL/MariaDB and PostgreSQL counts.
std::chrono::steady_clock::duration count_overall_limit();
// 3 s scaled: the overall limit of SQL Server counts.
std::chrono::steady_clock::duration sqlserver_count_limit();

}  // namespace orvane::connections
