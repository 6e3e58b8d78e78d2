// Taking a profile's sessions down: reset, disconnect, eviction of lost
// sessions and the record of lost editor transactions.
//
// Reset (P), each step under its own map mutex, one at a time:
//   profile_resets[P] += 1 -> drop P's plans -> take P's live sessions out
//   (PostgreSQL first on the to-release list; SQL Server handed to the
//   live-event code) -> take P's editor sessions out -> cancel P's jobs
//   -> per session: wait_idle, release -> clear P's lost notices and the
//   lost transactions they named.
//
// Eviction (P): only what is already dead; editor_sessions and
// lost_editor_notices are held together while lost editors are recorded,
// taking transaction_states and lost_transactions inside them.
#include <set>

#include "core/connections/connection_manager.hpp"
#include "core/live_events/live_events.hpp"

namespace orvane::connections {

runtime::Task<void> ConnectionManager::cancel_jobs(std::vector<std::shared_ptr<ActiveSqlJob>> jobs) {
  for (auto& job : jobs) {
    const bool moved = co_await job->request_cancellation();
    if (moved) job->acknowledgements->close();
    job.reset();
  }
}

runtime::Task<std::uint64_t> ConnectionManager::profile_reset_count(std::string profile_id) {
  auto held = co_await profile_resets_.mutex.lock();
  auto found = profile_resets_.value.find(profile_id);
  co_return found == profile_resets_.value.end() ? 0 : found->second;
}

runtime::Task<void> ConnectionManager::reset_profile_sessions(std::string profile_id) {
  std::vector<EditorSession> to_release;
  {
    auto held = co_await profile_resets_.mutex.lock();
    profile_resets_.value[profile_id] += 1;
  }
  {
    auto held = co_await prepared_sql_.mutex.lock();
    std::erase_if(prepared_sql_.value, [&](const auto& entry) { return entry.second.profile_id == profile_id; });
  }
  {
    auto held = co_await postgres_sessions_.mutex.lock();
    auto found = postgres_sessions_.value.find(profile_id);
    if (found != postgres_sessions_.value.end()) {
      to_release.emplace_back(std::move(found->second));
      postgres_sessions_.value.erase(found);
    }
  }
  std::shared_ptr<LiveMysqlSession> mysql;
  {
    auto held = co_await mysql_sessions_.mutex.lock();
    if (auto node = mysql_sessions_.value.extract(profile_id)) mysql = std::move(node.mapped());
  }
  mysql.reset();
  std::shared_ptr<LiveSqliteSession> sqlite;
  {
    auto held = co_await sqlite_sessions_.mutex.lock();
    if (auto node = sqlite_sessions_.value.extract(profile_id)) sqlite = std::move(node.mapped());
  }
  sqlite.reset();
  std::shared_ptr<LiveSqlServerSession> sqlserver;
  {
    auto held = co_await sqlserver_sessions_.mutex.lock();
    if (auto node = sqlserver_sessions_.value.extract(profile_id)) sqlserver = std::move(node.mapped());
  }
  if (sqlserver) live_events::end_live_events_on_reset(profile_id, std::move(sqlserver));
  std::shared_ptr<LiveDuckdbSession> duckdb;
  {
    auto held = co_await duckdb_sessions_.mutex.lock();
    if (auto node = duckdb_sessions_.value.extract(profile_id)) duckdb = std::move(node.mapped());
  }
  duckdb.reset();
  {
    auto held = co_await editor_sessions_.mutex.lock();
    for (auto entry = editor_sessions_.value.begin(); entry != editor_sessions_.value.end();) {
      if (entry->second.profile_id() == profile_id) {
        to_release.push_back(std::move(entry->second));
        entry = editor_sessions_.value.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  std::vector<std::shared_ptr<ActiveSqlJob>> jobs;
  {
    const auto running = running_jobs_;
    auto held = co_await running->mutex.lock();
    for (const auto& [job_id, job] : running->value)
      if (job->session.profile_id() == profile_id) jobs.push_back(job);
  }
  co_await cancel_jobs(std::move(jobs));
  // A statement that was just asked to cancel ends before its connection
  // is closed.
  for (const EditorSession& session : to_release) {
    co_await session.wait_idle();
    co_await session.release();
  }
  to_release.clear();
  std::vector<TransactionKey> cleared;
  {
    auto held = co_await lost_editor_notices_.mutex.lock();
    for (auto entry = lost_editor_notices_.value.begin(); entry != lost_editor_notices_.value.end();) {
      if (entry->first.first == profile_id) {
        cleared.emplace_back(entry->first.second, entry->second);
        entry = lost_editor_notices_.value.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  {
    const auto lost = lost_transactions_;
    auto held = co_await lost->mutex.lock();
    for (const TransactionKey& key : cleared) lost->value.erase(key);
  }
}

runtime::Task<contracts::ProfileConnectionStatus> ConnectionManager::disconnect_saved_profile(std::string profile_id) {
  co_await reset_profile_sessions(profile_id);
  co_return contracts::ProfileConnectionStatus::offline(std::move(profile_id), "Disconnected");
}

runtime::Task<void> ConnectionManager::note_lost_editor_transaction(std::string editor_id, std::string generation) {
  TransactionKey key{std::move(editor_id), std::move(generation)};
  bool open = false;
  {
    const auto states = transaction_states_;
    auto held = co_await states->mutex.lock();
    auto found = states->value.find(key);
    open = found != states->value.end() && found->second != contracts::SqlTransactionStatus::idle;
  }
  if (!open) co_return;
  const auto lost = lost_transactions_;
  auto held = co_await lost->mutex.lock();
  lost->value.insert(std::move(key));
}

runtime::Task<bool> ConnectionManager::evict_lost_postgres_sessions(std::string profile_id) {
  std::vector<EditorSession> to_release;
  bool live_removed = false;
  {
    auto held = co_await postgres_sessions_.mutex.lock();
    auto found = postgres_sessions_.value.find(profile_id);
    if (found != postgres_sessions_.value.end() && found->second->is_closed()) {
      to_release.emplace_back(std::move(found->second));
      postgres_sessions_.value.erase(found);
      live_removed = true;
    }
  }
  std::set<std::string> removed_editors;
  {
    auto sessions_held = co_await editor_sessions_.mutex.lock();
    std::vector<EditorKey> lost_keys;
    for (const auto& [key, session] : editor_sessions_.value)
      if (key.first == profile_id && session.is_connection_lost()) lost_keys.push_back(key);
    auto notices_held = co_await lost_editor_notices_.mutex.lock();
    for (const EditorKey& key : lost_keys) {
      auto node = editor_sessions_.value.extract(key);
      if (!node) continue;
      EditorSession removed = std::move(node.mapped());
      const std::string generation = removed.generation();
      lost_editor_notices_.value.insert_or_assign(key, generation);
      co_await note_lost_editor_transaction(key.second, generation);
      removed_editors.insert(key.second);
      to_release.push_back(std::move(removed));
    }
  }
  if (to_release.empty()) co_return false;
  if (!removed_editors.empty()) {
    auto held = co_await prepared_sql_.mutex.lock();
    std::erase_if(prepared_sql_.value, [&](const auto& entry) {
      return entry.second.profile_id == profile_id && removed_editors.contains(entry.second.editor_id);
    });
  }
  std::set<std::string> generations;
  for (const EditorSession& session : to_release) generations.insert(session.generation());
  std::vector<std::shared_ptr<ActiveSqlJob>> jobs;
  {
    const auto running = running_jobs_;
    auto held = co_await running->mutex.lock();
    for (const auto& [job_id, job] : running->value)
      if (generations.contains(job->generation)) jobs.push_back(job);
  }
  co_await cancel_jobs(std::move(jobs));
  // The connections are gone already: no waiting for idle.
  for (const EditorSession& session : to_release) co_await session.release();
  co_return live_removed;
}

}  // namespace orvane::connections
