#include "core/connections/postgres_statements.hpp"

#include "core/connections/active_sql_job.hpp"

namespace orvane::connections {

runtime::Task<Result<StreamSqlQueryResult, PostgresRunError>> stream_postgres_statements(
    const std::string&, const std::string&, const SqlBatchPublisher&, const PreparedSql&,
    std::shared_ptr<ActiveSqlJob>) {
  PostgresRunError error;
  error.message = "SQL runs are not available yet.";
  co_return fail(std::move(error));
}

}  // namespace orvane::connections
