// Grid edits through the connection manager (see table_edits_apply.hpp).
#include "core/connections/table_edits_apply.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/wire_postgres_client.hpp"
#include "core/mysql/grid_edits.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/sqlite/grid_edits.hpp"
#include "core/table_edits/edit_columns.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

using contracts::TableEditChangeSet;
using contracts::TableEditFailure;

CommandError connection_locked() {
  return {CommandErrorCode::connection_locked, "This connection is locked and only read-only SQL can run."};
}
CommandError invalid_edit() {
  return {CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."};
}
CommandError schema_changed() {
  return {CommandErrorCode::table_edit_schema_changed,
          "The table schema or connection changed; refresh before applying edits."};
}
CommandError edits_refused() {
  return {CommandErrorCode::table_edit_constraint_failed, "The database rejected one or more table edits."};
}
CommandError sqlserver_edits_unavailable() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

// The third exclusive-use lock of a PostgreSQL session for one edit. When
// the edit is given up with its transaction still open, "ROLLBACK" is
// queued on the connection before the lock is let go, so it is answered
// ahead of anything the next holder sends.
class PostgresEditLease {
 public:
  PostgresEditLease(std::shared_ptr<postgres_wire::Client> client, runtime::AsyncMutex::Guard third)
      : client_(std::move(client)), third_(std::move(third)) {}
  PostgresEditLease(const PostgresEditLease&) = delete;
  PostgresEditLease& operator=(const PostgresEditLease&) = delete;
  ~PostgresEditLease() {
    if (transaction.open.load()) client_->send_ignored("ROLLBACK");
    third_.unlock();
  }

  EditTransactionState transaction;

 private:
  std::shared_ptr<postgres_wire::Client> client_;
  runtime::AsyncMutex::Guard third_;
};

}  // namespace

TableEditFailure edit_failure(const CommandError& error) {
  return TableEditFailure{error.code(), error.message(), std::nullopt, 0};
}

runtime::Task<Result<contracts::TableEditOutcome, TableEditFailure>> ConnectionManager::apply_table_edits_journaled(
    const contracts::ApplyTableEditsRequest& request, std::shared_ptr<const profiles::SavedProfile> profile,
    std::optional<capture_grid::Capture>& capture) {
  const TableEditChangeSet& changes = request.changes;
  // 1-4. Checks before any database work.
  if (changes.profile_id != profile->id || profile->locked) co_return fail(edit_failure(connection_locked()));
  if (changes.rows.empty() && changes.inserts.empty() && changes.deletes.empty()) {
    co_return fail(edit_failure(invalid_edit()));
  }
  if (text::trim_unicode_space(changes.session_generation).empty()) co_return fail(edit_failure(invalid_edit()));
  if (auto valid = table_edits::validate_change_set(changes); !valid) co_return fail(edit_failure(valid.error()));

  // 5a. PostgreSQL: the registry's lock only for the lookup.
  std::shared_ptr<LiveSession> postgres;
  {
    auto held = co_await postgres_sessions_.mutex.lock();
    auto found = postgres_sessions_.value.find(changes.profile_id);
    if (found != postgres_sessions_.value.end()) postgres = found->second;
  }
  if (postgres) {
    if (postgres->generation() != changes.session_generation) co_return fail(edit_failure(schema_changed()));
    auto locking = postgres->exclusive_third.lock();
    auto third = co_await std::move(locking);
    // The session may have been replaced or removed while the lock was
    // awaited: edit only the one still registered.
    bool still_registered = false;
    {
      auto held = co_await postgres_sessions_.mutex.lock();
      auto found = postgres_sessions_.value.find(changes.profile_id);
      still_registered = found != postgres_sessions_.value.end() && found->second == postgres;
    }
    if (!still_registered) co_return fail(edit_failure(schema_changed()));
    auto* wire = dynamic_cast<WirePostgresClient*>(postgres->client().get());
    if (wire == nullptr || !wire->wire()) co_return fail(edit_failure(session_not_found()));
    std::shared_ptr<postgres_wire::Client> client = wire->wire();
    PostgresEditLease lease(client, std::move(third));
    auto applying = apply_postgres_table_edits_journaled(*client, changes, capture, &lease.transaction);
    co_return co_await std::move(applying);
  }

  // 5b. MySQL/MariaDB.
  {
    auto looking = mysql_session(changes.profile_id);
    auto mysql = co_await std::move(looking);
    if (mysql) {
      if (mysql->generation != changes.session_generation) co_return fail(edit_failure(schema_changed()));
      auto applying = mysql->apply_table_edits_journaled(changes, capture);
      co_return co_await std::move(applying);
    }
  }

  // 5c. SQLite: the registry's lock held until the worker has ended.
  {
    auto held = co_await sqlite_sessions_.mutex.lock();
    auto found = sqlite_sessions_.value.find(changes.profile_id);
    if (found != sqlite_sessions_.value.end()) {
      std::shared_ptr<LiveSqliteSession> sqlite = found->second;
      if (sqlite->generation != changes.session_generation) co_return fail(edit_failure(schema_changed()));
      auto applying = sqlite->apply_table_edits_journaled(changes, capture);
      co_return co_await std::move(applying);
    }
  }

  // 5d. SQL Server.
  {
    auto looking = sqlserver_session(changes.profile_id);
    auto sqlserver = co_await std::move(looking);
    if (sqlserver) {
      auto applying = sqlserver->apply_table_edits_journaled(changes, capture);
      co_return co_await std::move(applying);
    }
  }

  // 5e. No live session (a DuckDB profile always ends here).
  co_return fail(edit_failure(session_not_found()));
}

runtime::Task<Result<contracts::TableEditOutcome, TableEditFailure>> LiveSqlServerSession::apply_table_edits_journaled(
    const TableEditChangeSet& changes, std::optional<capture_grid::Capture>&) {
  if (read_only) co_return fail(edit_failure(connection_locked()));
  if (generation != changes.session_generation) co_return fail(edit_failure(schema_changed()));
  auto reading = table_read_lock.lock();
  auto read_guard = co_await std::move(reading);
  auto connecting = connection_lock.lock();
  auto connection_guard = co_await std::move(connecting);
  // The SQL Server driver cannot run parameterised statements yet.
  co_return fail(edit_failure(sqlserver_edits_unavailable()));
}

runtime::Task<Result<contracts::TableEditOutcome, TableEditFailure>> LiveSqliteSession::apply_table_edits_journaled(
    const TableEditChangeSet& changes, std::optional<capture_grid::Capture>& capture) const {
  if (read_only) co_return fail(edit_failure(connection_locked()));
  if (generation != changes.session_generation) co_return fail(edit_failure(schema_changed()));
  // The worker gets copies and the capture; it hands the capture back.
  auto job = [file = path, copied = changes, taken = std::move(capture)]() mutable {
    return sqlite::apply_table_edits_sqlite_journaled(file, copied, std::move(taken));
  };
  capture.reset();
  auto working = run_blocking<sqlite::GridEditRun>(std::move(job));
  auto done = co_await std::move(working);
  // A worker that failed or was dropped loses the capture with it.
  if (!done) co_return fail(edit_failure(edits_refused()));
  capture = std::move(done->capture);
  co_return std::move(done->result);
}

}  // namespace orvane::connections
