// Editor sessions in the registry: lookup, open-and-register under the
// editor's lock, registration and the release of editors for good.
//
// editor_session_for(profile, editor):
//   refused when released -> editor lock (editor_locks entry; map mutex
//   only to find it) -> consume lost notice / lost transaction -> registered
//   session? answer it -> reset count -> connect the profile -> open
//   -> editor_sessions { reset count again, released? } -> register, or
//   release the new session and answer the one registered meanwhile
//   -> drop the editor_locks entry when nobody else holds it.
#include "core/connections/connection_manager.hpp"
#include "core/connections/editor_open.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::connections {
namespace {

CommandError released_editor() {
  return {CommandErrorCode::sql_transaction_disconnected,
          "The database session is disconnected; transaction state cannot be confirmed."};
}

CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

}  // namespace

runtime::Task<void> ConnectionManager::register_editor_session(EditorKey key, EditorSession session) {
  std::optional<EditorSession> replaced;
  {
    auto held = co_await editor_sessions_.mutex.lock();
    auto found = editor_sessions_.value.find(key);
    if (found != editor_sessions_.value.end()) {
      replaced.emplace(std::move(found->second));
      found->second = std::move(session);
    } else {
      editor_sessions_.value.emplace(std::move(key), std::move(session));
    }
  }
}

runtime::Task<Result<std::optional<EditorSession>>> ConnectionManager::existing_editor_session(EditorKey key) {
  {
    auto held = co_await released_editors_.mutex.lock();
    if (released_editors_.value.contains(key.second)) co_return fail(released_editor());
  }
  auto held = co_await editor_sessions_.mutex.lock();
  auto found = editor_sessions_.value.find(key);
  if (found == editor_sessions_.value.end()) co_return std::optional<EditorSession>();
  co_return std::optional<EditorSession>(found->second);
}

runtime::Task<Result<EditorSession>> ConnectionManager::open_editor_session(
    std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile) {
  const std::string& engine = profile->engine;
  if (engine == "mysql" || engine == "mariadb") {
    auto opening = openers_.mysql_editor(profile_id, profile);
    co_return co_await std::move(opening);
  }
  if (engine == "sqlserver") {
    auto opening = openers_.sqlserver_editor(profile_id, profile);
    co_return co_await std::move(opening);
  }
  if (engine == "sqlite") {
    auto opening = open_sqlite_editor_session(profile_id, profile->database_name, profile->locked);
    co_return co_await std::move(opening);
  }
  if (engine == "postgresql") {
    auto opening = open_postgres_editor_session(openers_.postgres, profile_id, profile);
    co_return co_await std::move(opening);
  }
  co_return fail(unsupported_engine());
}

runtime::Task<Result<EditorSessionLookup>> ConnectionManager::editor_session_for(
    std::shared_ptr<const profiles::SavedProfile> profile, std::string editor_id) {
  const std::string profile_id = profile->id;
  EditorKey key{profile_id, editor_id};
  {
    auto existing = co_await existing_editor_session(key);
    if (!existing) co_return fail(std::move(existing).error());
  }
  // Drops the editor_locks entry on every way out (an abandoned request
  // included) when no other request holds or waits for the same lock.
  struct EntryCleanup {
    ConnectionManager* manager;
    EditorKey key;
    std::shared_ptr<runtime::AsyncMutex> lock;
    ~EntryCleanup() {
      if (!lock) return;
      auto held = manager->editor_locks_.mutex.try_lock();
      if (!held) return;  // busy: the next request's cleanup removes it
      auto found = manager->editor_locks_.value.find(key);
      if (found != manager->editor_locks_.value.end() && found->second == lock && lock.use_count() == 2 &&
          lock->waiting() == 0 && !lock->is_locked())
        manager->editor_locks_.value.erase(found);
    }
  };
  std::optional<EntryCleanup> cleanup;
  {
    auto held = co_await editor_locks_.mutex.lock();
    auto& slot = editor_locks_.value[key];
    if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
    cleanup.emplace(EntryCleanup{this, key, slot});
  }
  // Declared after `cleanup`, so the editor's lock is free before it runs.
  auto editor_held = co_await cleanup->lock->lock();

  EditorSessionLookup lookup{EditorSession(std::shared_ptr<DuckdbSqlSession>()), std::nullopt, false};
  {
    auto held = co_await lost_editor_notices_.mutex.lock();
    if (auto node = lost_editor_notices_.value.extract(key)) lookup.lost_generation = std::move(node.mapped());
  }
  if (lookup.lost_generation) {
    const auto lost = lost_transactions_;
    auto held = co_await lost->mutex.lock();
    lookup.lost_transaction = lost->value.erase({editor_id, *lookup.lost_generation}) > 0;
  }

  {
    auto existing = co_await existing_editor_session(key);
    if (!existing) co_return fail(std::move(existing).error());
    if (*existing) {
      lookup.session = std::move(**existing);
      editor_held.unlock();
      co_return lookup;
    }
  }

  const std::uint64_t resets_before = co_await profile_reset_count(profile_id);
  {
    auto connecting = ensure_saved_profile(profile);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return fail(std::move(connected).error());
  }
  auto opened = co_await open_editor_session(profile_id, profile);
  if (!opened) co_return fail(std::move(opened).error());

  std::optional<EditorSession> refused;  // released after the mutexes
  std::optional<EditorSession> answer;
  {
    auto sessions_held = co_await editor_sessions_.mutex.lock();
    const std::uint64_t resets_after = co_await profile_reset_count(profile_id);
    bool released = false;
    if (resets_after == resets_before) {
      auto held = co_await released_editors_.mutex.lock();
      released = released_editors_.value.contains(editor_id);
    }
    if (resets_after != resets_before || released) {
      refused.emplace(std::move(*opened));
      auto found = editor_sessions_.value.find(key);
      if (found != editor_sessions_.value.end()) answer.emplace(found->second);
    } else {
      answer.emplace(*opened);
      editor_sessions_.value.insert_or_assign(key, std::move(*opened));
    }
  }
  if (refused) co_await refused->release();
  if (!answer) co_return fail(session_not_found());
  lookup.session = std::move(*answer);
  editor_held.unlock();
  co_return lookup;
}

runtime::Task<Status<>> ConnectionManager::release_sqlite_editors(std::vector<std::string> editor_ids) {
  const std::set<std::string> listed(editor_ids.begin(), editor_ids.end());
  std::vector<std::string> profile_ids;
  {
    auto held = co_await editor_sessions_.mutex.lock();
    for (const auto& [key, session] : editor_sessions_.value)
      if (listed.contains(key.second)) profile_ids.push_back(key.first);
  }
  auto change = co_await shutdown_->enter(profile_ids, true);
  if (!change) co_return fail(shutdown::shutdown_in_progress());

  std::vector<EditorSession> sessions;
  {
    auto held = co_await editor_sessions_.mutex.lock();
    for (const auto& [key, session] : editor_sessions_.value)
      if (listed.contains(key.second)) sessions.push_back(session);
  }
  {
    const auto jobs = running_jobs_;
    auto held = co_await jobs->mutex.lock();
    for (const auto& [job_id, job] : jobs->value)
      for (const EditorSession& session : sessions)
        if (job->session.same_as(session)) co_return fail(sqlite_editor_running());
  }
  for (const EditorSession& session : sessions) {
    Status<> allowed = co_await session.check_can_release();
    if (!allowed) co_return allowed;
  }

  std::vector<EditorSession> removed;
  {
    auto sessions_held = co_await editor_sessions_.mutex.lock();
    auto released_held = co_await released_editors_.mutex.lock();
    released_editors_.value.insert(listed.begin(), listed.end());
    for (auto entry = editor_sessions_.value.begin(); entry != editor_sessions_.value.end();) {
      if (listed.contains(entry->first.second)) {
        removed.push_back(std::move(entry->second));
        entry = editor_sessions_.value.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (const EditorSession& session : removed) co_await session.release();
  removed.clear();
  {
    auto held = co_await prepared_sql_.mutex.lock();
    std::erase_if(prepared_sql_.value, [&](const auto& entry) { return listed.contains(entry.second.editor_id); });
  }
  {
    auto held = co_await lost_editor_notices_.mutex.lock();
    std::erase_if(lost_editor_notices_.value, [&](const auto& entry) { return listed.contains(entry.first.second); });
  }
  {
    const auto lost = lost_transactions_;
    auto held = co_await lost->mutex.lock();
    std::erase_if(lost->value, [&](const TransactionKey& key) { return listed.contains(key.first); });
  }
  co_return ok();
}

}  // namespace orvane::connections
