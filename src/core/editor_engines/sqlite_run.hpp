// The SQLite editor run: SqliteSqlSession::execute over the session's
// parts. The statements run on the blocking pool, with the session's
// connection lock held for the whole run; the rows go out in batches through
// the job's acknowledgement window.
//
// The run alternates between two halves; while it waits for the window it
// holds a pool thread only as long as reading one batch ahead takes:
//
//   async half [execute]                      blocking half [advance]
//   lock (racing the job's token), checks
//   ----------------------------------------> progress handler on, statements
//                                             and rows until a batch is full,
//   <---------------------------------------- the run ends or fails
//   publish_batch (waits for a permit,        [read_ahead] meanwhile, the
//   racing the token; sends the batch),       same statement's next batch
//   then waits for the read-ahead             (never past its last row)
//   ----------------------------------------> carries on where it stopped
//   ...
//   ----------------------------------------> [conclude] handler off,
//                                             ROLLBACK after a cancel, the
//                                             observation, failure results
//
// Cancellation reaches a running statement only through the progress
// handler: every 1000 virtual-machine steps it reads the job's token and
// statement deadline, and whether a batch failed to go out while a
// read-ahead ran, and interrupts SQLite when any says so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/sql_run.hpp"
#include "core/connections/editor_session.hpp"
#include "core/editor_engines/engine_run.hpp"
#include "core/sqlite_sql/errors.hpp"

struct sqlite3_value;

namespace orvane::editor_engines::sqlite_sql {

using orvane::sqlite_sql::kCancelled;
inline constexpr std::string_view kOutputLost =
    "Query output could not reach the editor. Reconnect and verify any write outcome.";
inline constexpr std::string_view kWorkerFailed = "SQLite worker failed. Reconnect and verify any write outcome.";
inline constexpr std::string_view kReadOnlyNotApplied =
    "The locked connection could not be made read-only, so nothing was run.";
inline constexpr std::string_view kUnboundParameters =
    "Unbound SQL parameters are not supported. Supply explicit values.";
inline constexpr std::string_view kRollbackFailed =
    "Cancellation rollback failed. Reconnect and verify the write outcome.";
inline constexpr std::string_view kNotUtf8 = "Value is not valid UTF-8 text.";

// Observation messages after a failed run.
inline constexpr std::string_view kCancelledRolledBack =
    "Query cancelled. The open transaction was rolled back; previously committed changes remain committed.";
inline constexpr std::string_view kRolledBackAfterError = "SQLite rolled back the open transaction after the error.";
inline constexpr std::string_view kStillOpen =
    "The statement failed. The transaction is still open; review it before Commit or Rollback.";

// One cell: NULL, integers and finite reals as numbers, NaN and infinities
// as the texts "NaN", "Inf" and "-Inf", text (unavailable past
// `byte_limit` or when not UTF-8) and blobs as "0x" and hexadecimal digits
// (unavailable past `byte_limit` bytes). No limit when `byte_limit` is empty.
contracts::SqlValue cell_value_within(sqlite3_value* value, std::optional<std::uint64_t> byte_limit);

// The run (see the file comment). `output` receives the batches.
runtime::Task<connections::SqlRunOutcome> execute(std::shared_ptr<connections::SqliteSqlSession::Slot> slot,
                                                  std::shared_ptr<connections::TransactionObservation> observation,
                                                  std::string profile_id, std::string generation, bool locked,
                                                  connections::PreparedSql plan,
                                                  std::shared_ptr<connections::ActiveSqlJob> job,
                                                  std::shared_ptr<RunOutput> output, std::string job_id);

}  // namespace orvane::editor_engines::sqlite_sql
