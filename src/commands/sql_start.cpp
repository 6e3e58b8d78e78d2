// start_sql_query: turns a kept plan into a running job and answers at once
// with its id; rows, progress and the end of the run reach the window
// through the run's channel or window events.
//
// In order, the first refusal ending the command:
//   plan's profile (plan stays) -> shutdown guard -> store gate + profile
//   -> engine runs SQL -> TAKE THE PLAN (from here every refusal consumes it)
//   -> bind values -> confirmation -> same profile -> connection lock
//   -> editor session registered -> same generation and profile
//   -> job id -> history start row + "sql-history-changed"
//   -> job created and registered -> activity -> run task spawned -> reply.
// Nothing after the history start can fail, so a recorded start is always
// followed by a run.
//
// LEAST FORM: the write journal's capture of PostgreSQL writes is not built,
// so no run gets a capture.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "commands/sql_run_routes.hpp"
#include "contracts/engine_capabilities.hpp"
#include "contracts/sql_start.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sql_run_events.hpp"
#include "core/connections/sql_run_task.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/profiles/uuid.hpp"
#include "core/query_history/query_history.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sql_parameters/sql_parameters.hpp"

namespace orvane::commands {
namespace {

using contracts::ExecuteSqlRequest;
using contracts::StartSqlQueryResult;

CommandError plan_expired() {
  return {CommandErrorCode::sql_plan_expired, "This SQL plan is no longer current. Prepare it again."};
}
CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}
CommandError approval_required() {
  return {CommandErrorCode::sql_approval_required, "Review and confirm this high-risk SQL before running it."};
}
CommandError connection_locked() {
  return {CommandErrorCode::connection_locked, "This connection is locked and only read-only SQL can run."};
}
CommandError start_fault() {
  return {CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement."};
}

commands::Json to_json(const auto& record) { return commands::Json::parse(json::write(record)); }

runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> load_profile(
    std::shared_ptr<profiles::ProfileStoreState> stores, std::string profile_id) {
  auto read = [stores, profile_id]() -> Result<std::shared_ptr<const profiles::SavedProfile>> {
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    return std::make_shared<const profiles::SavedProfile>(std::move(*profile));
  };
  auto done = co_await connections::run_blocking<Result<std::shared_ptr<const profiles::SavedProfile>>>(std::move(read));
  if (!done) co_return fail(profile_store_unavailable());
  co_return std::move(*done);
}

bool all_read_only(const connections::PreparedSql& plan) {
  for (const auto& statement : plan.statements) {
    if (statement.safety != SqlSafetyLevel::read_only) return false;
  }
  return true;
}

runtime::Task<Result<StartSqlQueryResult>> start_sql_query(CommandContext& context, ExecuteSqlRequest request,
                                                          std::optional<Channel> channel) {
  auto app = context.app.shared_from_this();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto stores = context.app.try_state<profiles::ProfileStoreState>();

  // 1. The run's events target.
  connections::SqlRunEvents events = sql_run_events(context.app, std::move(channel));

  // 2. The plan's profile; the plan stays in the map.
  auto finding = manager.prepared_sql_profile(request.plan_id);
  auto profile_id = co_await std::move(finding);
  if (!profile_id) co_return fail(plan_expired());

  // 3. Shutdown state for SQL work on the profile, held until the reply.
  auto entering = manager.lock_editor_lifecycle(*profile_id);
  auto guard = co_await std::move(entering);
  if (!guard) co_return fail(std::move(guard).error());

  // 4. The local-store gate and the saved profile.
  if (!stores) co_return fail(profile_store_unavailable());
  auto loading = load_profile(stores, *profile_id);
  auto profile = co_await std::move(loading);
  if (!profile) co_return fail(std::move(profile).error());

  // 5. The engine runs SQL.
  const auto* capabilities = contracts::engine_capabilities((*profile)->engine);
  if (capabilities == nullptr || !capabilities->sql_execution) co_return fail(unsupported_engine());

  // 6. Take the plan: from here on it is gone, whatever happens next.
  auto taking = manager.take_prepared_sql(request.plan_id);
  auto taken = co_await std::move(taking);
  if (!taken) co_return fail(plan_expired());
  connections::PreparedSql plan = std::move(*taken);

  // 7. Values for the placeholders.
  static const std::vector<SqlParameterValue> no_values;
  const std::vector<SqlParameterValue>& values = request.parameters ? *request.parameters : no_values;
  if (auto bound = sql_parameters::apply_values(plan.statements, values); !bound) {
    co_return fail(std::move(bound).error());
  }

  // 8. Confirmation.
  if (plan.requires_confirmation && !request.approved) co_return fail(approval_required());

  // 9. Same profile.
  if (plan.profile_id != (*profile)->id) co_return fail(plan_expired());

  // 10. The connection lock, checked again at start.
  const bool read_only = all_read_only(plan);
  if ((*profile)->locked && !read_only) co_return fail(connection_locked());

  // 11. The editor session.
  auto looking = manager.registered_editor_session(connections::EditorKey{plan.profile_id, plan.editor_id});
  auto found = co_await std::move(looking);
  if (!found) co_return fail(connections::session_not_found());
  connections::EditorSession session = std::move(*found);

  // 12. Currency.
  if (session.generation() != plan.generation || session.profile_id() != (*profile)->id) {
    co_return fail(plan_expired());
  }
  const std::string generation = session.generation();

  // 13. Job id.
  const std::string job_id = profiles::new_tag_uuid_v4();

  // 14. (The write journal's capture of PostgreSQL writes is not built.)

  // 15-16. History start, then "sql-history-changed" either way.
  {
    query_history::RunStart start{job_id,          plan.profile_id, plan.editor_id, generation,
                                  plan.statements.size(), connections::history_sql(plan.statements)};
    bool saved = false;
    try {
      auto recording = query_history::record_start(stores, std::move(start));
      saved = (co_await std::move(recording)).ok();
    } catch (...) {
      saved = false;
    }
    try {
      app->emit(query_history::kHistoryChangedEvent, to_json(query_history::HistoryChanged{plan.profile_id, saved}));
    } catch (...) {
      // An event that cannot be sent does not stop the run.
    }
  }

  // 17. The job.
  auto job = std::make_shared<connections::ActiveSqlJob>(generation, session,
                                                         connections::ActiveSqlJob::kAcknowledgementWindow,
                                                         connections::SqlJobState::pending,
                                                         request.max_rows ? std::optional<std::uint64_t>(*request.max_rows)
                                                                          : std::nullopt);
  job->batch_size = contracts::snapped_batch_size(request.batch_size ? std::optional<std::uint32_t>(*request.batch_size)
                                                                     : std::nullopt);
  job->locked = (*profile)->locked;
  {
    // No known manual transaction of the editor: the run starts in autocommit.
    const auto states = manager.transaction_states_handle();
    auto locking = states->mutex.lock();
    auto held = co_await std::move(locking);
    job->autocommit = !states->value.contains(connections::TransactionKey{plan.editor_id, generation});
  }
  if (plan.statement_timeout) {
    job->statement_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*plan.statement_timeout);
  }

  // 18. Registered under the job id.
  auto registering = manager.add_running_job(job_id, job);
  co_await std::move(registering);
  // 19. Activity.
  manager.note_activity(plan.profile_id);

  // 20. The run task, which nobody awaits.
  StartSqlQueryResult reply{2, job_id, generation, plan.editor_id, plan.profile_id};
  connections::SqlRunTask task;
  task.history.stores = stores;
  std::weak_ptr<app::AppHandle> weak_app = app;
  task.history.changed = [weak_app](const query_history::HistoryChanged& changed) {
    if (auto alive = weak_app.lock()) alive->emit(query_history::kHistoryChangedEvent, to_json(changed));
  };
  task.job_id = job_id;
  task.generation = generation;
  task.plan = std::move(plan);
  task.job = job;
  task.transaction_states = manager.transaction_states_handle();
  task.unconfirmed_transactions = manager.unconfirmed_transactions_handle();
  task.running_jobs = manager.running_jobs_handle();
  task.events = std::move(events);
  runtime::Runtime::shared().spawn(connections::run_sql_task(std::move(task)));

  // 21. The reply.
  co_return reply;
}

}  // namespace

void register_sql_start_commands(Registry& table) {
  table.async("start_sql_query", start_fault(), start_sql_query, Arg<ExecuteSqlRequest>{"request"},
              OptChannelArg{"channel"});
}

}  // namespace orvane::commands
