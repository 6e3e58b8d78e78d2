// Editor sessions in the registry: lookup, open-and-register under the
// editor's lock, registration and the release of editors for good.
//
// existing_editor_session(profile, editor):
//   released editor? refused -> registered session? none -> of another
//   profile? plan expired -> connection lost? evict it (lost notice, lost
//   transaction, its plans), release it, "lost, run again" -> the session.
//
// editor_session_for(editor, profile, for_run):
//   profile id mismatch -> registered session? answer it (a lost one is
//   evicted and we go on) -> transaction lost with the previous session?
//   refused (a run takes the record out) -> editor lock (editor_locks
//   entry; map mutex only to find it) -> registered meanwhile? answer it
//   -> reset count -> forget the lost notice -> open (DuckDB: connect the
//   profile first, then refused) -> editor_sessions { registered meanwhile?
//   answer that one; reset or released since? refused; else register }
//   -> release the session not registered -> drop the editor_locks entry
//   when nobody else holds it.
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

CommandError plan_expired() {
  return {CommandErrorCode::sql_plan_expired, "This SQL plan is no longer current. Prepare it again."};
}

CommandError editor_connection_lost() {
  return {CommandErrorCode::sql_transaction_disconnected, "The database connection was lost. Run again to reconnect."};
}

CommandError transaction_lost() {
  return {CommandErrorCode::sql_transaction_disconnected,
          "The database connection was lost while a transaction was open, so its uncommitted changes were rolled "
          "back. Run again to reconnect."};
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
  std::optional<EditorSession> lost;
  {
    auto held = co_await editor_sessions_.mutex.lock();
    auto found = editor_sessions_.value.find(key);
    if (found == editor_sessions_.value.end()) co_return std::optional<EditorSession>();
    if (found->second.profile_id() != key.first) co_return fail(plan_expired());
    if (!found->second.is_connection_lost()) co_return std::optional<EditorSession>(found->second);
    lost.emplace(std::move(found->second));
    editor_sessions_.value.erase(found);
    const std::string generation = lost->generation();
    {
      auto notices_held = co_await lost_editor_notices_.mutex.lock();
      lost_editor_notices_.value.insert_or_assign(key, generation);
    }
    auto noting = note_lost_editor_transaction(key.second, generation);
    co_await std::move(noting);
  }
  {
    auto held = co_await prepared_sql_.mutex.lock();
    std::erase_if(prepared_sql_.value, [&](const auto& entry) {
      return entry.second.profile_id == key.first && entry.second.editor_id == key.second;
    });
  }
  co_await lost->release();
  lost.reset();
  co_return fail(editor_connection_lost());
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

runtime::Task<Result<EditorSession>> ConnectionManager::open_duckdb_editor(std::string profile_id, bool) {
  auto found = co_await duckdb_session(std::move(profile_id));
  found.reset();
  co_return fail(session_not_found());
}

runtime::Task<Result<EditorSession>> ConnectionManager::ensure_editor_session(
    std::string editor_id, std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile) {
  return editor_session_for(std::move(editor_id), std::move(profile_id), std::move(profile), true);
}

runtime::Task<Result<EditorSession>> ConnectionManager::ensure_editor_session_besides_run(
    std::string editor_id, std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile) {
  return editor_session_for(std::move(editor_id), std::move(profile_id), std::move(profile), false);
}

runtime::Task<Result<EditorSession>> ConnectionManager::editor_session_for(
    std::string editor_id, std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile,
    bool for_run) {
  if (profile_id != profile->id) co_return fail(plan_expired());
  EditorKey key{profile_id, editor_id};
  {
    auto existing = co_await existing_editor_session(key);
    if (existing && *existing) co_return std::move(**existing);
    if (!existing && existing.error() != editor_connection_lost()) co_return fail(std::move(existing).error());
  }
  // A transaction lost with the editor's previous session: a run reports it
  // once and takes the record out; other work keeps reporting it.
  {
    std::optional<std::string> lost_generation;
    {
      auto held = co_await lost_editor_notices_.mutex.lock();
      auto found = lost_editor_notices_.value.find(key);
      if (found != lost_editor_notices_.value.end()) lost_generation = found->second;
    }
    if (lost_generation) {
      bool had_transaction = false;
      {
        const auto lost = lost_transactions_;
        auto held = co_await lost->mutex.lock();
        const TransactionKey member{editor_id, *lost_generation};
        had_transaction = for_run ? lost->value.erase(member) > 0 : lost->value.contains(member);
      }
      if (had_transaction) co_return fail(transaction_lost());
    }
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

  // Another request may have opened the session meanwhile.
  {
    auto existing = co_await existing_editor_session(key);
    if (!existing) co_return fail(std::move(existing).error());
    if (*existing) co_return std::move(**existing);
  }
  const std::uint64_t resets_before = co_await profile_reset_count(profile_id);
  {
    auto held = co_await lost_editor_notices_.mutex.lock();
    lost_editor_notices_.value.erase(key);
  }

  std::optional<Result<EditorSession>> opened;
  if (profile->engine == "duckdb") {
    auto registered = co_await duckdb_session(profile_id);
    if (!registered) {
      auto connecting = ensure_saved_profile(profile);
      auto connected = co_await std::move(connecting);
      if (!connected) co_return fail(std::move(connected).error());
    }
    auto opening = open_duckdb_editor(profile_id, profile->locked);
    opened.emplace(co_await std::move(opening));
  } else {
    auto opening = open_editor_session(profile_id, profile);
    opened.emplace(co_await std::move(opening));
  }
  if (!*opened) co_return fail(std::move(*opened).error());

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
    auto found = editor_sessions_.value.find(key);
    if (found != editor_sessions_.value.end()) {
      refused.emplace(std::move(**opened));
      answer.emplace(found->second);
    } else if (resets_after != resets_before || released) {
      refused.emplace(std::move(**opened));
    } else {
      answer.emplace(**opened);
      editor_sessions_.value.emplace(key, std::move(**opened));
    }
  }
  if (refused) co_await refused->release();
  if (!answer) co_return fail(session_not_found());
  co_return std::move(*answer);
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
