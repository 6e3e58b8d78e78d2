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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/table_preview.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/cancelling_limit.hpp"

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
class PostgresClient;

// "ROLLBACK" queued on the session's client at the call (so before the
// caller releases the session's locks); its answer is waited for at most
// `wait`, the outcome ignored. The request stays queued either way.
runtime::Task<void> queue_postgres_rollback(std::shared_ptr<PostgresClient> client,
                                            std::chrono::steady_clock::duration wait);

// How long the ROLLBACK after a timed-out PostgreSQL preview is waited for.
inline constexpr std::chrono::steady_clock::duration kPreviewRollbackWait = std::chrono::seconds(5);

// Runs `task` (which must own what it uses) under `limit`. When the limit
// passes first the task is told to stop and is then waited for, at most
// `unwind_wait`, so that what it does on its way out (a guard that queues a
// ROLLBACK, a statement it abandons) has happened before the caller lets go
// of the connection's locks. None when the limit passed.
template <class T>
runtime::Task<std::optional<T>> within_limit_settled(runtime::Task<T> task, std::chrono::steady_clock::duration limit,
                                                     std::chrono::steady_clock::duration unwind_wait) {
  auto run = std::make_shared<runtime::detail::LimitedRun<T>>();
  const auto finished = run->finished;
  auto started = runtime::detail::start_cancellable_within(runtime::detail::finish_run(std::move(task), run),
                                                           finished, limit);
  const bool in_time = co_await std::move(started);
  if (!in_time) {
    auto unwinding = runtime::detail::wait_opened_for(finished, unwind_wait);
    (void)co_await std::move(unwinding);
    co_return std::nullopt;
  }
  if (run->error) std::rethrow_exception(run->error);
  co_return std::move(*run->value);
}

}  // namespace orvane::connections
