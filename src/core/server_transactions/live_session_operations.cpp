// The operations a LiveSession runs on its server through its side
// connection: cancelling the statement the session runs, reading the
// session backend's transaction state, and asking whether its open
// transaction has written anything (no transaction id yet). Both identify the backend by process
// id and start time, so a later backend that reuses the process id is never
// touched.
//
// observed_transaction, in order:
//   client closed                    -> disconnected
//   transaction_revision == 0        -> idle (no query)
//   no side connection               -> uncertain
//   state query within 3 s:
//     "idle"                          -> idle
//     "idle in transaction"           -> inTransaction
//     "idle in transaction (aborted)" -> failedTransaction
//     anything else, no row, error,
//     time limit                      -> uncertain
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/connections/live_session.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::connections {
namespace {

using contracts::SqlTransactionStatus;

constexpr std::string_view kCancelSql =
    "SELECT pg_cancel_backend(pid) FROM pg_catalog.pg_stat_activity WHERE pid = $1 AND backend_start::text = $2";
constexpr std::string_view kStateSql =
    "SELECT state FROM pg_catalog.pg_stat_activity WHERE pid = $1 AND backend_start::text = $2";
constexpr std::string_view kWriteCheckSql =
    "SELECT backend_xid IS NULL FROM pg_catalog.pg_stat_activity WHERE pid = $1 AND backend_start::text = $2";
constexpr auto kStateReadLimit = std::chrono::seconds(3);

CommandError not_executed() {
  return {CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement."};
}

// Owns everything it uses: a read that overruns its time limit is left
// behind and finishes on its own.
runtime::Task<Result<std::vector<PostgresRow>>> run_query(std::shared_ptr<PostgresClient> client, std::string sql,
                                                          std::vector<PostgresParam> params) {
  co_return co_await client->query(std::move(sql), std::move(params));
}

std::vector<PostgresParam> backend_params(std::int32_t pid, const std::string& start) {
  std::vector<PostgresParam> params;
  params.emplace_back(pid);
  params.emplace_back(start);
  return params;
}

SqlTransactionStatus status_of_state(const std::optional<std::string>& state) {
  if (!state) return SqlTransactionStatus::uncertain;
  if (*state == "idle") return SqlTransactionStatus::idle;
  if (*state == "idle in transaction") return SqlTransactionStatus::in_transaction;
  if (*state == "idle in transaction (aborted)") return SqlTransactionStatus::failed_transaction;
  return SqlTransactionStatus::uncertain;
}

}  // namespace

runtime::Task<Status<>> LiveSession::cancel_current_query() {
  if (!side_connection_ || !side_connection_->client) co_return fail(not_executed());
  auto rows = co_await run_query(side_connection_->client, std::string(kCancelSql), backend_params(backend_pid_, backend_start_));
  if (!rows) co_return fail(not_executed().for_engine("postgresql"));
  if (rows->empty() || rows->front().empty() || !rows->front().front()) co_return fail(not_executed());
  const std::string& cancelled = *rows->front().front();
  if (cancelled != "t" && cancelled != "true") co_return fail(not_executed());
  co_return ok();
}

runtime::Task<contracts::SqlEditorTransactionSnapshot> LiveSession::observed_transaction(std::string editor_id) {
  contracts::SqlEditorTransactionSnapshot snapshot;
  snapshot.identity = {std::move(editor_id), profile_id_, generation_};
  snapshot.revision = transaction_revision.load();
  if (!client_ || client_->is_closed()) {
    snapshot.status = SqlTransactionStatus::disconnected;
  } else if (snapshot.revision == 0) {
    snapshot.status = SqlTransactionStatus::idle;
  } else if (!side_connection_ || !side_connection_->client) {
    snapshot.status = SqlTransactionStatus::uncertain;
  } else {
    snapshot.status = SqlTransactionStatus::uncertain;
    try {
      auto reading = run_query(side_connection_->client, std::string(kStateSql), backend_params(backend_pid_, backend_start_));
      auto rows = co_await runtime::with_time_limit(std::move(reading), kStateReadLimit);
      if (rows && rows->ok() && !(*rows)->empty() && !(*rows)->front().empty())
        snapshot.status = status_of_state((*rows)->front().front());
    } catch (...) {
      // A client that throws counts like a failed query.
    }
  }
  co_return snapshot;
}

runtime::Task<bool> LiveSession::has_written_nothing() {
  if (!side_connection_ || !side_connection_->client) co_return false;
  try {
    auto reading = run_query(side_connection_->client, std::string(kWriteCheckSql),
                             backend_params(backend_pid_, backend_start_));
    auto rows = co_await runtime::with_time_limit(std::move(reading), kStateReadLimit);
    if (!rows || !rows->ok() || (*rows)->empty() || (*rows)->front().empty() || !(*rows)->front().front())
      co_return false;
    const std::string& value = *(*rows)->front().front();
    co_return value == "t" || value == "true";
  } catch (...) {
    co_return false;  // a client that throws counts like a failed query
  }
}

}  // namespace orvane::connections
