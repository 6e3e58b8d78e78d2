// The query history of grid edits (see table_edit_runs.hpp).
#include "core/query_history/table_edit_runs.hpp"

#include <fmt/format.h>

#include "core/connections/blocking.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/uuid.hpp"
#include "core/query_history/query_history.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::query_history {

using contracts::TableEditChangeKind;

std::vector<TableEditRun> table_edit_runs(const contracts::TableEditChangeSet& changes,
                                          const std::vector<std::string>& history_sql,
                                          const Result<contracts::TableEditOutcome, contracts::TableEditFailure>& result) {
  const std::size_t total = changes.rows.size() + changes.deletes.size() + changes.inserts.size();
  std::vector<TableEditRun> runs;
  if (total == 0) return runs;
  const bool matched = history_sql.size() == total;
  auto run_at = [&](std::size_t position, bool failed) {
    TableEditRun run{changes.pane_id, changes.session_generation, std::nullopt, failed};
    if (matched) run.sql = history_sql[position];
    return run;
  };
  if (result.ok()) {
    runs.reserve(total);
    for (std::size_t position = 0; position < total; ++position) runs.push_back(run_at(position, false));
    return runs;
  }
  const auto& failed_change = result.error().failed_change;
  std::optional<std::size_t> failed_position;
  if (failed_change) {
    const std::uint64_t index = failed_change->index;
    switch (failed_change->kind) {
      case TableEditChangeKind::update:
        if (index < changes.rows.size()) failed_position = static_cast<std::size_t>(index);
        break;
      case TableEditChangeKind::delete_:
        if (index < changes.deletes.size()) failed_position = changes.rows.size() + static_cast<std::size_t>(index);
        break;
      case TableEditChangeKind::insert:
        if (index < changes.inserts.size()) {
          failed_position = changes.rows.size() + changes.deletes.size() + static_cast<std::size_t>(index);
        }
        break;
    }
  }
  if (!failed_position) {
    runs.push_back(TableEditRun{changes.pane_id, changes.session_generation, std::nullopt, true});
    return runs;
  }
  runs.reserve(*failed_position + 1);
  for (std::size_t position = 0; position < *failed_position; ++position) runs.push_back(run_at(position, false));
  runs.push_back(run_at(*failed_position, true));
  return runs;
}

namespace {

template <class... Values>
Status<> run(sqlite::Connection& connection, std::string_view sql, const Values&... values) {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(values...)) return fail(profile_store_unavailable());
  if (!statement->run()) return fail(profile_store_unavailable());
  return ok();
}

Result<sql_secrets::SecretDialect> profile_dialect(sqlite::Connection& connection, const std::string& profile_id) {
  auto statement = connection.prepare("SELECT engine FROM connection_profiles WHERE id = ?1");
  if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return sql_secrets::SecretDialect::postgresql;
  return sql_secrets::secret_dialect(statement->column_text_view(0));
}

}  // namespace

Status<> record_table_edit_runs(sqlite::Connection& connection, profiles::HistoryWrites& writes,
                                const std::string& profile_id, const std::vector<TableEditRun>& runs) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  const contracts::settings::PrivacySettings privacy = history_privacy(connection);
  if (privacy.query_history) {
    auto dialect = profile_dialect(connection, profile_id);
    if (!dialect) return fail(std::move(dialect).error());
    for (const TableEditRun& edit : runs) {
      if (edit.failed && !privacy.keep_unsuccessful_runs) continue;
      std::optional<std::string> sql;
      if (edit.sql) sql = bounded_sql(*edit.sql, *dialect);
      auto inserted = run(connection,
                          "INSERT INTO query_run_history(job_id, profile_id, editor_id, generation, status, "
                          "finished_at, statement_count, completed, failed, sql_text) VALUES "
                          "(?1,?2,?3,?4,?5,strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),1,?6,?7,?8)",
                          profiles::new_tag_uuid_v4(), profile_id, edit.pane_id, edit.generation,
                          std::string(edit.failed ? "failed" : "completed"), std::int64_t{edit.failed ? 0 : 1},
                          std::int64_t{edit.failed ? 1 : 0}, sql);
      if (!inserted) return inserted;
    }
  }
  if (auto expired = prune_expired(connection, privacy.query_history_retention_days); !expired) return expired;
  // A large batch writes many rows at once: prune by count right away.
  const bool prune_now = writes.since_prune.load() >= kWritesBetweenPrunes || runs.size() > kWritesBetweenPrunes;
  if (prune_now) {
    if (auto pruned = prune_past_cap(connection); !pruned) return pruned;
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  if (prune_now) {
    writes.since_prune.store(0);
  } else {
    writes.since_prune.fetch_add(1);
  }
  return ok();
}

runtime::Task<Status<>> record_table_edits(std::shared_ptr<profiles::ProfileStoreState> stores, std::string profile_id,
                                           std::vector<TableEditRun> runs) {
  if (!stores) co_return fail(profile_store_unavailable());
  auto job = [stores, profile_id = std::move(profile_id), runs = std::move(runs)]() -> Status<> {
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    auto guard = (*store)->lock();
    if (!guard) return fail(std::move(guard).error());
    return record_table_edit_runs(guard->connection(), (*store)->history_writes(), profile_id, runs);
  };
  auto done = co_await connections::run_blocking<Status<>>(std::move(job));
  if (!done) co_return fail(profile_store_unavailable());
  co_return std::move(*done);
}

}  // namespace orvane::query_history
