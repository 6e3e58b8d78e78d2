// The commands of cancel_sql and ack_sql_query_batch: the window stops a
// running SQL job, or acknowledges a result batch it has taken in. Neither
// fails for an unknown or finished job; only an argument that cannot be read
// is refused.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "contracts/sql_run_controls.hpp"
#include "core/connections/connection_manager.hpp"

namespace orvane::commands {

namespace {

CommandError run_control_fault() {
  return {CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement."};
}

runtime::Task<Result<contracts::CancelSqlResult>> cancel_sql(CommandContext& context,
                                                             contracts::CancelSqlRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto cancelling = manager.cancel_sql(std::move(request));
  co_return co_await std::move(cancelling);
}

runtime::Task<Result<Unit>> ack_sql_query_batch(CommandContext& context, contracts::AckSqlQueryBatchRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto acknowledging = manager.acknowledge_sql_query_batch(std::move(request));
  co_await std::move(acknowledging);
  co_return Unit{};
}

}  // namespace

void register_sql_run_control_commands(Registry& table) {
  table.async("cancel_sql", run_control_fault(), cancel_sql, Arg<contracts::CancelSqlRequest>{"request"});
  table.async("ack_sql_query_batch", run_control_fault(), ack_sql_query_batch,
              Arg<contracts::AckSqlQueryBatchRequest>{"request"});
}

}  // namespace orvane::commands
