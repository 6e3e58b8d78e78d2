// What is open on a profile: the live states of a listed connection tree,
// the busy profiles, the open editor transactions and the check before a
// profile's connection is changed, disconnected or deleted.
#include "core/connections/connection_manager.hpp"

namespace orvane::connections {

runtime::Task<void> ConnectionManager::apply_runtime_states(contracts::ConnectionTree& tree) {
  std::vector<std::shared_ptr<LiveSession>> dropped;  // let go after the mutexes
  // The five live-session maps, always in this order.
  auto postgres_held = co_await postgres_sessions_.mutex.lock();
  auto mysql_held = co_await mysql_sessions_.mutex.lock();
  auto sqlite_held = co_await sqlite_sessions_.mutex.lock();
  auto sqlserver_held = co_await sqlserver_sessions_.mutex.lock();
  auto duckdb_held = co_await duckdb_sessions_.mutex.lock();
  for (auto& workspace : tree.workspaces) {
    for (auto& environment : workspace.environments) {
      for (auto& summary : environment.connections) {
        const std::string& profile_id = summary.id;
        auto postgres = postgres_sessions_.value.find(profile_id);
        if (postgres != postgres_sessions_.value.end() && postgres->second->is_closed()) {
          dropped.push_back(std::move(postgres->second));
          postgres_sessions_.value.erase(postgres);
          summary.state = contracts::ProfileConnectionState::offline;
          summary.status_message = "Connection lost. Reconnect to continue.";
          continue;
        }
        if (postgres_sessions_.value.contains(profile_id) || mysql_sessions_.value.contains(profile_id) ||
            sqlite_sessions_.value.contains(profile_id) || sqlserver_sessions_.value.contains(profile_id) ||
            duckdb_sessions_.value.contains(profile_id)) {
          summary.state = contracts::ProfileConnectionState::connected;
          summary.status_message.reset();
        }
      }
    }
  }
  duckdb_held.unlock();
  sqlserver_held.unlock();
  sqlite_held.unlock();
  mysql_held.unlock();
  postgres_held.unlock();
}

runtime::Task<BusyProfiles> ConnectionManager::busy_profiles() {
  BusyProfiles busy;
  {
    const auto running = running_jobs_;
    auto held = co_await running->mutex.lock();
    for (const auto& [job_id, job] : running->value) busy.running.insert(job->session.profile_id());
  }
  std::set<TransactionKey> open;
  {
    const auto states = transaction_states_;
    auto held = co_await states->mutex.lock();
    for (const auto& [key, status] : states->value) open.insert(key);
  }
  {
    auto held = co_await editor_sessions_.mutex.lock();
    for (const auto& [key, session] : editor_sessions_.value)
      if (open.contains({key.second, session.generation()})) busy.in_transaction.insert(key.first);
  }
  {
    auto held = co_await lost_editor_notices_.mutex.lock();
    for (const auto& [key, generation] : lost_editor_notices_.value)
      if (open.contains({key.second, generation})) busy.in_transaction.insert(key.first);
  }
  co_return busy;
}

runtime::Task<std::set<TransactionKey>> ConnectionManager::open_editor_transactions() {
  std::set<TransactionKey> open;
  {
    const auto states = transaction_states_;
    auto held = co_await states->mutex.lock();
    for (const auto& [key, status] : states->value) open.insert(key);
  }
  {
    const auto running = running_jobs_;
    auto held = co_await running->mutex.lock();
    for (const auto& [job_id, job] : running->value)
      if (job->capture) open.insert(job->capture->transaction_key());
  }
  co_return open;
}

runtime::Task<Status<>> ConnectionManager::check_sqlite_profile_change(std::string profile_id) {
  std::vector<EditorSession> sessions;
  {
    auto held = co_await editor_sessions_.mutex.lock();
    for (const auto& [key, session] : editor_sessions_.value)
      if (session.profile_id() == profile_id) sessions.push_back(session);
  }
  if (sessions.empty()) co_return ok();
  std::optional<CommandError> running;
  {
    const auto jobs = running_jobs_;
    auto held = co_await jobs->mutex.lock();
    for (const auto& [job_id, job] : jobs->value) {
      for (const EditorSession& session : sessions) {
        if (job->generation != session.generation()) continue;
        running = editor_running(session.engine());
        break;
      }
      if (running) break;
    }
  }
  if (running) co_return fail(std::move(*running));
  for (const EditorSession& session : sessions) {
    Status<> allowed = co_await session.check_can_release();
    if (!allowed) co_return allowed;
  }
  co_return ok();
}

}  // namespace orvane::connections
