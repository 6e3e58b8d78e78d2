// ConnectionManager::preview_table_page: one table page from whichever
// engine holds the profile's session (see table_preview_dispatch.hpp).
//
// Per engine, the locks held for the whole read and what a time-out does:
//
//   SQLite      inspect lock; the read on the blocking pool, interrupted by
//               SQLite's progress handler when the preview limit passes
//   MySQL       inspector lock -> connection lock; time-out closes the session
//   SQL Server  table-read lock -> connection lock; time-out cancels the
//               request (the session is closed when that fails), a failed
//               read probes the connection (closed when it does not answer)
//   PostgreSQL  the three exclusive-use locks; time-out: cancel request,
//               then "ROLLBACK" queued on the client, both before the locks
//               are released, so the rollback can never reach the next
//               user's transaction; the session stays registered
//
// Locks are released in reverse order before the final same-session check,
// which takes only a registry lock.
#include "core/connections/table_preview_dispatch.hpp"

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/postgres_preview.hpp"
#include "core/connections/sqlite_read_frames.hpp"
#include "core/mysql/table_reads.hpp"
#include "core/sqlite/table_reads.hpp"
#include "core/sqlserver/table_reads.hpp"

namespace orvane::connections {
namespace {

using contracts::PostgresTablePreview;

CommandError preview_timed_out() { return {CommandErrorCode::table_preview_timed_out, "The table preview timed out."}; }

CommandError sqlite_task_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this SQLite table."};
}

runtime::Task<Result<PostgresTablePreview>> mysql_page(std::shared_ptr<DriverConnection> connection,
                                                       std::uint64_t budget_ms, MysqlFlavour flavour,
                                                       TablePreviewRequest request, std::string session_id) {
  co_return co_await ::orvane::mysql::load_table_preview(std::move(connection), budget_ms, flavour,
                                                         std::move(request), std::move(session_id));
}

runtime::Task<Result<PostgresTablePreview>> sqlserver_page(std::shared_ptr<DriverConnection> connection,
                                                           TablePreviewRequest request, std::string session_id) {
  co_return co_await ::orvane::sqlserver::load_table_preview(std::move(connection), std::move(request),
                                                             std::move(session_id));
}

// Whether the registry still holds, for the profile, the session that read.
template <class Map>
runtime::Task<bool> same_session(Guarded<Map>& registry, std::string profile_id, std::string generation) {
  auto held = co_await registry.mutex.lock();
  auto found = registry.value.find(profile_id);
  co_return found != registry.value.end() && found->second->generation == generation;
}


// What happens at once when a PostgreSQL read overruns: the read is given up
// (it queues its ROLLBACK now when a transaction may be open, and nothing
// more afterwards), then the server is asked to cancel the running
// statement, its outcome ignored. Owns what it uses.
runtime::Task<void> give_up_read(std::shared_ptr<LiveSession> session, std::shared_ptr<PreviewAbandon> abandon) {
  abandon->abandon();
  if (!session->cancel()) co_return;
  auto cancelling = session->cancel()->cancel();
  (void)co_await std::move(cancelling);
}

// As within_limit_settled, but `on_overrun()` (a task) runs as soon as the
// limit passes, before the wait for the read to unwind: a read parked on
// the server's answer only ends once the server was told to stop.
template <class T, class OnOverrun>
runtime::Task<std::optional<T>> within_limit_cancelling_first(runtime::Task<T> task,
                                                              std::chrono::steady_clock::duration limit,
                                                              std::chrono::steady_clock::duration unwind_wait,
                                                              OnOverrun on_overrun) {
  auto run = std::make_shared<runtime::detail::LimitedRun<T>>();
  const auto finished = run->finished;
  auto started = runtime::detail::start_cancellable_within(runtime::detail::finish_run(std::move(task), run),
                                                           finished, limit);
  const bool in_time = co_await std::move(started);
  if (!in_time) {
    auto overrun = on_overrun();
    co_await std::move(overrun);
    auto unwinding = runtime::detail::wait_opened_for(finished, unwind_wait);
    (void)co_await std::move(unwinding);
    co_return std::nullopt;
  }
  if (run->error) std::rethrow_exception(run->error);
  co_return std::move(*run->value);
}

}  // namespace

std::chrono::steady_clock::duration preview_time_limit() {
  return std::chrono::milliseconds(connection_settings::scaled_timeout_ms(15000));
}

std::uint64_t mysql_preview_budget_ms() { return connection_settings::scaled_timeout_ms(12000); }

// "ROLLBACK" queued on the session's client now; its answer is waited for
// at most `wait`, ignoring the outcome. The request stays queued either way.
runtime::Task<void> queue_postgres_rollback(std::shared_ptr<PostgresClient> client, std::chrono::steady_clock::duration wait) {
  if (auto wire = wire_client_of(client)) {
    auto queued = wire->queue_simple_query("ROLLBACK");
    auto answer = runtime::with_time_limit(std::move(queued).answer(), wait);
    (void)co_await std::move(answer);
    co_return;
  }
  auto sent = runtime::with_time_limit(client->simple_batch("ROLLBACK"), wait);
  (void)co_await std::move(sent);
}

runtime::Task<Result<PostgresTablePreview>> ConnectionManager::preview_table_page(TablePreviewRequest request) {
  // No DuckDB session exists in this version (opening DuckDB is refused
  // before this point); the dispatch goes on.
  auto duckdb = co_await duckdb_session(request.profile_id);
  (void)duckdb;

  auto sqlite = co_await sqlite_session(request.profile_id);

  if (sqlite) {
    auto job = [path = sqlite->path, session_id = sqlite->generation, request = request,
                limit = preview_time_limit()]() {
      return ::orvane::sqlite::load_table_preview(path, session_id, request, limit);
    };
    auto reading =
        sqlite_frames::run_locked<PostgresTablePreview>(sqlite->inspect_lock, std::move(job), sqlite_task_failed());
    Result<PostgresTablePreview> answer = co_await std::move(reading);
    if (!answer) co_return answer;
    auto same = co_await same_session(sqlite_sessions_, request.profile_id, sqlite->generation);
    if (!same) co_return fail(session_not_found());
    co_return answer;
  }

  auto mysql = co_await mysql_session(request.profile_id);

  if (mysql) {
    const auto limit = preview_time_limit();
    const auto budget = mysql_preview_budget_ms();
    auto inspector_held = co_await mysql->inspector_lock.lock();
    auto borrowed = co_await mysql->usable_conn();
    if (!borrowed) co_return fail(std::move(borrowed).error());
    auto [connection_held, connection] = std::move(*borrowed);
    auto read = mysql_page(connection, budget, mysql->flavour, request, mysql->generation);
    auto limited = within_limit_settled(std::move(read), limit, kPreviewRollbackWait);
    auto answer = co_await std::move(limited);
    if (!answer) {
      // The connection is left mid-statement: the next lookup drops the
      // session and the next command reconnects.
      mysql->closed.store(true);
      connection_held.unlock();
      inspector_held.unlock();
      co_return fail(preview_timed_out());
    }
    connection_held.unlock();
    inspector_held.unlock();
    if (!*answer) co_return std::move(*answer);
    auto same = co_await same_session(mysql_sessions_, request.profile_id, mysql->generation);
    if (!same) co_return fail(session_not_found());
    co_return std::move(*answer);
  }

  auto sqlserver = co_await sqlserver_session(request.profile_id);

  if (sqlserver) {
    auto table_held = co_await sqlserver->table_read_lock.lock();
    auto connection_held = co_await sqlserver->connection_lock.lock();
    const auto& connection = sqlserver->connection();
    auto read = sqlserver_page(connection, request, sqlserver->generation);
    auto limited = within_limit_settled(std::move(read), preview_time_limit(), kPreviewRollbackWait);
    auto answer = co_await std::move(limited);
    if (!answer) {
      auto cancelling = connection->cancel_running();
      const bool usable = co_await std::move(cancelling);
      if (!usable) sqlserver->closed.store(true);
      connection_held.unlock();
      table_held.unlock();
      co_return fail(preview_timed_out());
    }
    if (!*answer) {
      auto probe = connection->still_answers();
      const bool answers = co_await std::move(probe);
      if (!answers) sqlserver->closed.store(true);
      connection_held.unlock();
      table_held.unlock();
      co_return std::move(*answer);
    }
    connection_held.unlock();
    table_held.unlock();
    auto same = co_await ensure_sqlserver_generation(request.profile_id, sqlserver->generation);
    if (!same) co_return fail(std::move(same).error());
    co_return std::move(*answer);
  }

  auto found = co_await current_postgres_session(request.profile_id);
  if (!found) co_return fail(std::move(found).error());
  std::shared_ptr<LiveSession> session = std::move(*found);
  const auto limit = preview_time_limit();
  auto held = co_await session->lock_exclusive();
  PostgresPreviewRequest postgres_request;
  postgres_request.profile_id = request.profile_id;
  postgres_request.schema_name = request.schema_name;
  postgres_request.table_name = request.table_name;
  postgres_request.session_id = session->generation();
  postgres_request.filter = request.filter_text;
  postgres_request.sorts = request.sorts;
  postgres_request.offset = request.offset;
  postgres_request.page_size = request.page_size;
  postgres_request.keyless_sorted = request.keyless_sorted;
  auto abandon = std::make_shared<PreviewAbandon>();
  auto read = load_table_preview(session->client(), std::move(postgres_request), abandon);
  auto cancel_first = [session, abandon] { return give_up_read(session, abandon); };
  auto limited = within_limit_cancelling_first(std::move(read), limit, kPreviewRollbackWait, std::move(cancel_first));
  auto answer = co_await std::move(limited);
  if (!answer) {
    // The read was given up and the cancel request sent when the limit
    // passed (above); the ROLLBACK below is queued before the locks go.
    // Queued on the client while the locks are still held: whatever the
    // wait below gives, the rollback travels ahead of the next user's work.
    auto rollback = queue_postgres_rollback(session->client(), kPreviewRollbackWait);
    co_await std::move(rollback);
    held.release();
    co_return fail(preview_timed_out());
  }
  held.release();
  if (!*answer) co_return std::move(*answer);
  auto same = co_await ensure_postgres_generation(request.profile_id, session->generation());
  if (!same) co_return fail(std::move(same).error());
  co_return std::move(*answer);
}

}  // namespace orvane::connections
