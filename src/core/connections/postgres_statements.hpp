// The PostgreSQL statement runner: runs a plan's statements one by one on
// the editor session's connection with the simple query protocol, streaming
// the rows as result batches under the row and value budgets and the job's
// row limit, and records one SqlStatementResult per statement.
//
// Per statement:
//   job cancelling? -> stop (success, stopped flag)
//   locked profile: "SET default_transaction_read_only = on"; a failure
//     other than an aborted transaction's (25P02) fails the statement before
//     it is sent
//   bind parameters -> lock-wait limit -> clear notices -> describe (types)
//   journal capture begins -> job cancelling? -> stop
//   one Query; messages in order: columns, rows (row limit, budget, batches
//     of `batch_size` rows or 1 MiB), complete, error
//   flush rows -> notices -> capture finishes -> SqlStatementResult
// A server error ends the run; the outer step records the failed statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/connections/sql_run_events.hpp"
#include "core/connections/sql_run_plan.hpp"
#include "core/connections/sql_stream_error.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

class ActiveSqlJob;

// Runs the plan on the job's PostgreSQL editor session. The references are
// the run task's and outlive the returned task; the task may be dropped at
// any wait (the run task's cancellation race).
runtime::Task<Result<StreamSqlQueryResult, PostgresRunError>> stream_postgres_statements(
    const std::string& job_id, const std::string& generation, const SqlBatchPublisher& publish,
    const PreparedSql& plan, std::shared_ptr<ActiveSqlJob> job);

// The batch publication step the runner uses; emit_sql_batch's signature.
using SqlBatchEmitter = std::function<runtime::Task<bool>(
    const std::string& job_id, const std::string& generation, const std::vector<contracts::SqlColumn>& columns,
    const SqlBatchPublisher& publish, const PreparedSqlInternalStatement& statement,
    std::vector<std::vector<contracts::SqlValue>>& rows, std::uint64_t& row_offset, std::uint64_t& batch_counter,
    ActiveSqlJob& job)>;

// The same run with its batches handed to `emit` instead of emit_sql_batch
// (for tests of the runner on its own).
runtime::Task<Result<StreamSqlQueryResult, PostgresRunError>> stream_postgres_statements(
    const std::string& job_id, const std::string& generation, const SqlBatchPublisher& publish,
    const PreparedSql& plan, std::shared_ptr<ActiveSqlJob> job, SqlBatchEmitter emit);

// "Stopped on the server after {} {} at the row limit; the total is
// unknown." with the count and "row" or "rows".
std::string row_limit_stop_message(std::uint64_t rows);

}  // namespace orvane::connections
