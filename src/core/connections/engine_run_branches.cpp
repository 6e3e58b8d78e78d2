// The run branches of the MySQL/MariaDB, SQLite and SQL Server editors: each
// publishes through the run's events for as long as the branch runs, then
// cuts its output off, so an engine loop left running after a cancel that
// could not be confirmed never reaches the events afterwards.
#include "core/connections/active_sql_job.hpp"
#include "core/connections/editor_session.hpp"
#include "core/connections/sql_run_events.hpp"
#include "core/connections/sql_run_plan.hpp"
#include "core/editor_engines/mysql_run.hpp"
#include "core/editor_engines/sqlite_run.hpp"
#include "core/editor_engines/sqlserver_run.hpp"

namespace orvane::connections {

runtime::Task<SqlRunOutcome> MysqlSqlSession::execute(PreparedSql plan, std::shared_ptr<ActiveSqlJob> job,
                                                      SqlRunEvents& events, std::string job_id) {
  auto output = editor_engines::RunOutput::over(events);
  auto running = mysql_sql::execute(*this, std::move(plan), std::move(job), output, std::move(job_id));
  SqlRunOutcome outcome = co_await std::move(running);
  output->cut();
  co_return outcome;
}

runtime::Task<SqlRunOutcome> SqliteSqlSession::execute(PreparedSql plan, std::shared_ptr<ActiveSqlJob> job,
                                                       SqlRunEvents& events, std::string job_id) {
  auto output = editor_engines::RunOutput::over(events);
  auto running = editor_engines::sqlite_sql::execute(slot_, observation_, profile_id_, generation_, read_only_,
                                                     std::move(plan), std::move(job), output, std::move(job_id));
  SqlRunOutcome outcome = co_await std::move(running);
  output->cut();
  co_return outcome;
}

runtime::Task<SqlRunOutcome> SqlServerSqlSession::execute(PreparedSql plan, std::shared_ptr<ActiveSqlJob> job,
                                                          SqlRunEvents& events, std::string job_id) {
  auto output = editor_engines::RunOutput::over(events);
  auto running =
      editor_engines::sqlserver_sql::execute(*this, std::move(plan), std::move(job), output, std::move(job_id));
  SqlRunOutcome outcome = co_await std::move(running);
  output->cut();
  co_return outcome;
}

}  // namespace orvane::connections
