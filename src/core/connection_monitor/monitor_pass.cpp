// One pass of the connection monitor, as operations of the connection
// manager: the lost-session pass (reconnect or evict lost PostgreSQL
// sessions) and the idle pass (disconnect profiles without activity).
//
// Each profile is acted on under its change lock (lock_profile_change) and
// checked again once the lock is held, since commands may have changed it
// between the scan and the action. Registry map mutexes are taken one at a
// time and only for the map work; none is held across a connection attempt,
// a disconnect, an eviction, a busy check or a store read.
#include <limits>
#include <utility>

#include "core/connection_monitor/connection_monitor.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::connections {
namespace {

using contracts::ConnectionChangeReason;
using contracts::ProfileConnectionChange;
using contracts::ProfileConnectionStatus;

template <class Map>
runtime::Task<bool> holds(Guarded<Map>& guarded, const std::string& profile_id) {
  auto held = co_await guarded.mutex.lock();
  co_return guarded.value.contains(profile_id);
}

// The idle limit in nanoseconds; a limit beyond what nanoseconds can count
// (about 292 years) is one no profile can reach, so it saturates.
std::chrono::nanoseconds saturating_nanoseconds(std::chrono::seconds limit) {
  constexpr auto most = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
  if (limit >= most) return std::chrono::nanoseconds::max();
  return limit;
}

// The saved profile from the local store, on the blocking pool. Fails when
// the store cannot be reached or the profile cannot be read (deleted, for
// example), and when the pool dropped the job.
runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> read_saved_profile(
    std::shared_ptr<profiles::ProfileStoreState> stores, std::string profile_id) {
  // Named first: g++ 12 and closures inside co_await expressions.
  auto job = [stores, profile_id]() -> Result<profiles::SavedProfile> {
    if (!stores) return fail(profile_store_unavailable());
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    return (*store)->get_profile(profile_id);
  };
  std::optional<Result<profiles::SavedProfile>> read = co_await run_blocking<Result<profiles::SavedProfile>>(std::move(job));
  if (!read) co_return fail(profile_store_unavailable());
  if (!*read) co_return fail(std::move(*read).error());
  co_return std::make_shared<const profiles::SavedProfile>(std::move(**read));
}

}  // namespace

runtime::Task<std::vector<ProfileConnectionChange>> ConnectionManager::check_connections(
    std::shared_ptr<profiles::ProfileStoreState> stores) {
  std::vector<ProfileConnectionChange> changes;
  // Each switch is read afresh at every pass, the idle limit only once the
  // lost-session pass is over.
  if (connection_settings::auto_reconnect()) changes = co_await reconnect_once(std::move(stores));
  const std::uint32_t minutes = connection_settings::idle_disconnect_minutes();
  if (minutes != 0) {
    const std::chrono::seconds limit(static_cast<std::int64_t>(minutes) * 60);
    std::vector<ProfileConnectionChange> idle = co_await disconnect_idle(limit);
    for (ProfileConnectionChange& change : idle) changes.push_back(std::move(change));
  }
  co_return changes;
}

runtime::Task<std::vector<std::string>> ConnectionManager::lost_postgres_profiles() {
  std::vector<std::string> lost;
  auto held = co_await postgres_sessions_.mutex.lock();
  for (const auto& [profile_id, session] : postgres_sessions_.value)
    if (session->is_closed()) lost.push_back(profile_id);
  co_return lost;
}

runtime::Task<std::vector<ProfileConnectionChange>> ConnectionManager::reconnect_once(
    std::shared_ptr<profiles::ProfileStoreState> stores) {
  std::vector<ProfileConnectionChange> changes;
  const std::vector<std::string> lost = co_await lost_postgres_profiles();
  for (const std::string& profile_id : lost) {
    // The change lock waits for SQL work on the profile: a profile running
    // SQL is left for a later pass rather than waited for.
    BusyProfiles busy = co_await busy_profiles();
    if (busy.running.contains(profile_id)) continue;
    auto change_lock = co_await lock_profile_change(profile_id);
    if (!change_lock) continue;  // shutting down

    bool still_lost = false;
    {
      auto held = co_await postgres_sessions_.mutex.lock();
      auto found = postgres_sessions_.value.find(profile_id);
      still_lost = found != postgres_sessions_.value.end() && found->second->is_closed();
    }
    if (!still_lost) continue;
    busy = co_await busy_profiles();
    if (busy.running.contains(profile_id)) continue;

    ProfileConnectionChange change{
        ProfileConnectionStatus::offline(profile_id, connection_monitor::kConnectionLostMessage),
        ConnectionChangeReason::lost};
    auto saved = co_await read_saved_profile(stores, profile_id);
    // An open (or unconfirmed) editor transaction died with the connection:
    // a fresh session must not look like its continuation.
    const bool reconnect = saved.ok() && !busy.in_transaction.contains(profile_id);
    if (reconnect) {
      auto status = co_await ensure_saved_profile(std::move(*saved));
      if (status) change = ProfileConnectionChange{std::move(*status), ConnectionChangeReason::reconnected};
    } else {
      co_await evict_lost_postgres_sessions(profile_id);
    }
    changes.push_back(std::move(change));  // the change lock goes at the end of the turn
  }
  co_return changes;
}

runtime::Task<std::set<std::string>> ConnectionManager::idle_profiles() {
  std::set<std::string> connected;
  {
    auto held = co_await postgres_sessions_.mutex.lock();
    for (const auto& [profile_id, session] : postgres_sessions_.value)
      if (!session->is_closed()) connected.insert(profile_id);
  }
  {
    auto held = co_await mysql_sessions_.mutex.lock();
    for (const auto& entry : mysql_sessions_.value) connected.insert(entry.first);
  }
  {
    auto held = co_await sqlite_sessions_.mutex.lock();
    for (const auto& entry : sqlite_sessions_.value) connected.insert(entry.first);
  }
  {
    auto held = co_await sqlserver_sessions_.mutex.lock();
    for (const auto& entry : sqlserver_sessions_.value) connected.insert(entry.first);
  }
  co_return connected;
}

runtime::Task<std::vector<ProfileConnectionChange>> ConnectionManager::disconnect_idle(std::chrono::seconds idle_limit) {
  std::vector<ProfileConnectionChange> changes;
  const std::chrono::nanoseconds limit = saturating_nanoseconds(idle_limit);
  const std::set<std::string> connected = co_await idle_profiles();
  const BusyProfiles busy = co_await busy_profiles();
  std::set<std::string> busy_any = busy.running;
  busy_any.insert(busy.in_transaction.begin(), busy.in_transaction.end());
  const std::vector<std::string> idle = activity_.scan_idle(connected, busy_any, limit);

  for (const std::string& profile_id : idle) {
    auto change_lock = co_await lock_profile_change(profile_id);
    if (!change_lock) continue;  // shutting down
    // Activity may have been noted while the lock was awaited.
    if (!idle_for_at_least(profile_id, limit)) continue;
    Status<> may_change = co_await check_sqlite_profile_change(profile_id);
    if (!may_change) {
      note_activity(profile_id);  // its idle time starts again
      continue;
    }
    // Disconnected by the user meanwhile: no change to report.
    bool live = co_await holds(postgres_sessions_, profile_id);
    if (!live) live = co_await holds(mysql_sessions_, profile_id);
    if (!live) live = co_await holds(sqlite_sessions_, profile_id);
    if (!live) live = co_await holds(sqlserver_sessions_, profile_id);
    if (!live) continue;

    (void)co_await disconnect_saved_profile(profile_id);
    forget_activity(profile_id);
    changes.push_back(ProfileConnectionChange{
        ProfileConnectionStatus::offline(profile_id, connection_monitor::idle_disconnect_message(idle_limit)),
        ConnectionChangeReason::idle});
  }
  co_return changes;
}

}  // namespace orvane::connections
