// How a catalog read on a SQL Server session's connection ends, shared by
// the editor catalogs and the object pages:
//
//   read --answer--> rows or result sets
//   read --driver/server error--> probe (still_answers); no answer sets the
//                                 session's unusable flag; the error mapped
//                                 by map_catalog_error
//   read --time limit--> cancel_running (attention + probe); when the
//                        connection no longer answers the unusable flag is
//                        set; metadata_query_failed
//
// The caller holds the session's connection lock across all of it, so the
// connection is never lent again before the cancel or probe has run. The
// connection manager drops a session whose flag is set at its next lookup.
//
// Also here: the cell readers of SQL Server rows and the column type label.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/command_error.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/task.hpp"
#include "core/tds/query.hpp"

namespace orvane::connections::sqlserver {

// Runs `read` (which owns what it uses) under `limit`. The driver's answer,
// or none when the limit passed first: the request was then cancelled and,
// when the cancel reports the connection gone, `unusable` was set.
template <class T>
runtime::Task<std::optional<Result<T, DriverReadError>>> bounded_driver_read(
    std::shared_ptr<DriverConnection> connection, std::atomic<bool>& unusable,
    runtime::Task<Result<T, DriverReadError>> read, std::chrono::steady_clock::duration limit) {
  auto limited = runtime::with_time_limit_cancelling(std::move(read), limit);
  std::optional<Result<T, DriverReadError>> answer = co_await std::move(limited);
  if (answer) co_return answer;
  auto cancelling = connection->cancel_running();
  const bool answers = co_await std::move(cancelling);
  if (!answers) unusable.exchange(true);
  co_return std::nullopt;
}

// After a driver or server error: probes the connection, sets `unusable`
// when it does not answer, and maps the error (map_catalog_error).
runtime::Task<CommandError> settle_driver_error(std::shared_ptr<DriverConnection> connection,
                                                std::atomic<bool>& unusable, DriverReadError error);

// The reads as tasks that own their connection (for the time limit).
runtime::Task<Result<std::vector<std::vector<SqlServerRow>>, DriverReadError>> result_sets_of(
    std::shared_ptr<DriverConnection> connection, std::string sql);
runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> rows_of(std::shared_ptr<DriverConnection> connection,
                                                                          std::string sql,
                                                                          std::vector<tds::ColumnData> params);

// The cell as text (none when the column is missing or the cell is NULL).
std::optional<std::string> cell_text(const SqlServerRow& row, std::size_t index);
// The same, required: metadata_query_failed when missing or NULL.
Result<std::string> required_text(const SqlServerRow& row, std::size_t index);
// The row with its cells as TDS values: integer cells as integers, every
// other cell as its text (none for NULL).
std::vector<tds::ColumnData> tds_row(const SqlServerRow& row);
// An integer cell's value, or a text cell holding an optionally signed
// decimal integer (trimmed); none otherwise.
std::optional<std::int64_t> cell_i64(const SqlServerRow& row, std::size_t index);

// The display label of a column type: char/varchar/binary/varbinary(n or
// max), nchar/nvarchar(n/2 or max), decimal/numeric(p,s),
// time/datetime2/datetimeoffset(s) unless s is 7, timestamp -> rowversion;
// any other name unchanged.
std::string sqlserver_type_label(std::string_view type_name, std::int64_t max_length, std::int64_t precision,
                                 std::int64_t scale);

}  // namespace orvane::connections::sqlserver
