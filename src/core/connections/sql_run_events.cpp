#include "core/connections/sql_run_events.hpp"

#include "core/connections/active_sql_job.hpp"

namespace orvane::connections {

namespace {
CommandError not_built() { return CommandError(CommandErrorCode::sql_execution_failed, "SQL runs are not available yet."); }
}  // namespace

SqlRunEvents SqlRunEvents::app(std::shared_ptr<AppRunEvents> app) {
  SqlRunEvents events;
  events.route_ = std::move(app);
  return events;
}

SqlRunEvents SqlRunEvents::channel(std::shared_ptr<RunChannel> channel) {
  SqlRunEvents events;
  events.route_ = std::move(channel);
  return events;
}

Status<> SqlRunEvents::batch(contracts::SqlQueryBatchEvent) { return fail(not_built()); }
Status<> SqlRunEvents::complete(contracts::SqlQueryCompleteEvent) { return fail(not_built()); }
Status<> SqlRunEvents::failed(contracts::SqlQueryFailedEvent) { return fail(not_built()); }
Status<> SqlRunEvents::cancelled(contracts::SqlQueryCancelledEvent) { return fail(not_built()); }

runtime::Task<bool> emit_sql_batch(const std::string&, const std::string&, const std::vector<contracts::SqlColumn>&,
                                   const SqlBatchPublisher&, const PreparedSqlInternalStatement&,
                                   std::vector<std::vector<contracts::SqlValue>>&, std::uint64_t&, std::uint64_t&,
                                   ActiveSqlJob&) {
  co_return false;
}

}  // namespace orvane::connections
