// The schema-history session lookup (see engine.hpp).
#include "core/schema_history/engine.hpp"

namespace orvane::connections {

runtime::Task<Result<HistorySession>> ConnectionManager::history_session(std::string profile_id) {
  {
    auto held = co_await sqlite_sessions_.mutex.lock();
    auto found = sqlite_sessions_.value.find(profile_id);
    if (found != sqlite_sessions_.value.end()) co_return HistorySession(found->second);
  }
  if (auto mysql = co_await mysql_session(profile_id)) co_return HistorySession(std::move(mysql));
  if (auto sqlserver = co_await sqlserver_session(profile_id)) co_return HistorySession(std::move(sqlserver));
  std::shared_ptr<LiveSession> postgres;
  {
    auto held = co_await postgres_sessions_.mutex.lock();
    auto found = postgres_sessions_.value.find(profile_id);
    if (found != postgres_sessions_.value.end()) postgres = found->second;
  }
  if (!postgres) co_return fail(session_not_found());
  if (postgres->is_closed()) {
    co_return fail(
        CommandError(CommandErrorCode::connection_unavailable, "The database connection was lost. Reconnect to continue."));
  }
  co_return HistorySession(std::move(postgres));
}

}  // namespace orvane::connections
