// The run branches of the MySQL/MariaDB, SQLite and SQL Server editors.
#include "core/connections/active_sql_job.hpp"
#include "core/connections/editor_session.hpp"
#include "core/connections/sql_run_events.hpp"
#include "core/connections/sql_run_plan.hpp"

namespace orvane::connections {

namespace {
SqlRunOutcome not_built(EditorEngineKind engine) {
  return fail(SqlStreamError(ExecutionError::failed(engine, "SQL runs are not available yet.")));
}
}  // namespace

runtime::Task<SqlRunOutcome> MysqlSqlSession::execute(PreparedSql, std::shared_ptr<ActiveSqlJob>, SqlRunEvents&,
                                                      std::string) {
  co_return not_built(EditorEngineKind::mysql);
}

runtime::Task<SqlRunOutcome> SqliteSqlSession::execute(PreparedSql, std::shared_ptr<ActiveSqlJob>, SqlRunEvents&,
                                                       std::string) {
  co_return not_built(EditorEngineKind::sqlite);
}

runtime::Task<SqlRunOutcome> SqlServerSqlSession::execute(PreparedSql, std::shared_ptr<ActiveSqlJob>, SqlRunEvents&,
                                                          std::string) {
  co_return not_built(EditorEngineKind::sqlserver);
}

}  // namespace orvane::connections
