// The PostgreSQL statement runner: runs a plan's statements one by one on
// the editor session's connection with the simple query protocol, streaming
// the rows as result batches under the row and value budgets and the job's
// row limit, and records one SqlStatementResult per statement.
#pragma once

#include <memory>
#include <string>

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

}  // namespace orvane::connections
