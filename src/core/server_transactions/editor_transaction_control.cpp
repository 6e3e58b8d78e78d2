// Manual transactions of SQL editors: the begin, commit and rollback that the
// window sends, and the state reads before them.
//
// ConnectionManager::control_editor_transaction, in order (the first refusal
// ends it and nothing has been sent):
//   engine without manual transactions -> identity of another profile
//   -> locked profile (rollback always passes) -> the identity's session
//   [existing_transaction_session] -> a job running on that generation
//   -> the engine's own control:
//
//   PostgreSQL [LiveSession::control_transaction]
//     run_lock free? -> observe -> revision -> action fits status
//     -> revision + 1 -> statement (10 s) -> observe again -> release lock
//   MySQL/MariaDB, SQL Server [LockedEditorSession::control_transaction]
//     connection lock free? -> status -> revision -> action fits status
//     -> read-only? -> connection present? -> revision + 1 -> statement
//     (10 s; a lost connection or the limit drops it) -> status again
//   SQLite [SqliteSqlSession::control_transaction]
//     connection lock free? -> observation revision -> connection present?
//     -> read-only? -> autocommit fits action -> blocking step: statement,
//     outcome recorded (revision + 1), snapshot from the autocommit flag
//
//   -> note_editor_transaction (open, failed, uncertain kept; idle and
//   disconnected cleared) -> activity -> the snapshot.
//
// Which actions fit which status (read just before acting):
//   begin     from idle
//   commit    from inTransaction
//   rollback  from inTransaction, failedTransaction, uncertain
//
// Once the statement was sent the control no longer fails: how it ended is
// the snapshot's resolution ("confirmed", "failed" with the server's text,
// "uncertain" with the time-limit or lost-connection text), and the status
// is always read back, never assumed.
#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>

#include "contracts/engine_capabilities.hpp"
#include "core/connections/blocking.hpp"
#include "core/sqlite_sql/errors.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/timer.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

using contracts::SqlEditorTransactionSnapshot;
using contracts::SqlTransactionAction;
using contracts::SqlTransactionResolution;
using contracts::SqlTransactionStatus;

constexpr auto kControlLimit = std::chrono::seconds(10);
constexpr std::string_view kTimedOut = "Transaction action timed out. Reconnect and verify its outcome before retrying.";
constexpr std::string_view kConnectionLost =
    "The database connection was lost. Reconnect and verify any write outcome before retrying.";

CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

CommandError identity_mismatch() {
  return {CommandErrorCode::sql_transaction_identity_mismatch,
          "This transaction belongs to a different editor session or connection generation."};
}

CommandError locked_profile() {
  return {CommandErrorCode::connection_locked, "This connection is locked and only read-only SQL can run."};
}

CommandError invalid_control() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "That transaction control is not valid for the current transaction state."};
}

CommandError session_disconnected() {
  return {CommandErrorCode::sql_transaction_disconnected,
          "The database session is disconnected; transaction state cannot be confirmed."};
}

CommandError connection_lost_run_again() {
  return {CommandErrorCode::sql_transaction_disconnected, "The database connection was lost. Run again to reconnect."};
}

CommandError outcome_uncertain() {
  return {CommandErrorCode::sql_transaction_uncertain,
          "The transaction outcome is uncertain and must be verified before continuing."};
}

bool action_fits(SqlTransactionAction action, SqlTransactionStatus status) {
  switch (action) {
    case SqlTransactionAction::begin:
      return status == SqlTransactionStatus::idle;
    case SqlTransactionAction::commit:
      return status == SqlTransactionStatus::in_transaction;
    case SqlTransactionAction::rollback:
      return status == SqlTransactionStatus::in_transaction || status == SqlTransactionStatus::failed_transaction ||
             status == SqlTransactionStatus::uncertain;
  }
  return false;
}

std::string plain_statement(SqlTransactionAction action) {
  switch (action) {
    case SqlTransactionAction::begin:
      return "BEGIN";
    case SqlTransactionAction::commit:
      return "COMMIT";
    case SqlTransactionAction::rollback:
      return "ROLLBACK";
  }
  return "ROLLBACK";
}

bool manual_transactions(std::string_view engine) {
  const contracts::EngineCapabilities* capabilities = contracts::engine_capabilities(engine);
  return capabilities != nullptr && capabilities->manual_transactions;
}

// Own everything they use: a statement abandoned at its time limit runs on
// to its end on its own.
runtime::Task<Status<>> send_batch(std::shared_ptr<PostgresClient> client, std::string sql) {
  co_return co_await client->simple_batch(std::move(sql));
}

runtime::Task<TransactionStatementOutcome> run_statement(std::shared_ptr<EditorConnection> connection,
                                                         std::string sql) {
  co_return co_await connection->run_transaction_statement(std::move(sql));
}

SqlTransactionStatus sqlite_status(const std::optional<sqlite::Connection>& connection) {
  if (!connection || !connection->is_open()) return SqlTransactionStatus::uncertain;
  return connection->autocommit() ? SqlTransactionStatus::idle : SqlTransactionStatus::in_transaction;
}

}  // namespace

// --- PostgreSQL ------------------------------------------------------------------

runtime::Task<Result<SqlEditorTransactionSnapshot>> LiveSession::transaction_state(std::string editor_id) {
  auto held = run_lock.try_lock();
  if (!held) co_return fail(editor_running("postgresql"));
  auto snapshot = co_await observed_transaction(std::move(editor_id));
  co_return snapshot;
}

runtime::Task<Result<SqlEditorTransactionSnapshot>> LiveSession::control_transaction(SqlTransactionAction action,
                                                                                   std::uint64_t expected_revision,
                                                                                   std::string editor_id) {
  auto held = run_lock.try_lock();
  if (!held) co_return fail(editor_running("postgresql"));
  const SqlEditorTransactionSnapshot before = co_await observed_transaction(editor_id);
  if (expected_revision != before.revision) co_return fail(invalid_control());
  if (!action_fits(action, before.status)) co_return fail(invalid_control());

  transaction_revision.fetch_add(1);
  SqlTransactionResolution resolution = SqlTransactionResolution::uncertain;
  std::string message;
  try {
    auto sending = send_batch(client_, plain_statement(action));
    std::optional<Status<>> sent = co_await runtime::with_time_limit(std::move(sending), kControlLimit);
    if (!sent) {
      // The statement may still be in flight: the connection cannot be
      // lent again, so it ends here.
      task_.abort();
      message = kTimedOut;
    } else if (sent->ok()) {
      resolution = SqlTransactionResolution::confirmed;
    } else {
      // A server refusal leaves the connection open; anything that closed
      // it leaves the outcome unknown.
      resolution = client_->is_closed() ? SqlTransactionResolution::uncertain : SqlTransactionResolution::failed;
      message = sent->error().message();
    }
  } catch (...) {
    task_.abort();
    message = kConnectionLost;
  }
  SqlEditorTransactionSnapshot after = co_await observed_transaction(std::move(editor_id));
  // The status the control left is the base the editor's next statement is
  // compared with: a statement run inside the transaction just begun is no
  // change and must not make the window's revision stale.
  note_control_transaction_status(after.status);
  held.reset();
  after.resolution = resolution;
  if (resolution == SqlTransactionResolution::confirmed)
    after.message.reset();
  else
    after.message = std::move(message);
  co_return after;
}

// --- MySQL/MariaDB and SQL Server ----------------------------------------------------

runtime::Task<TransactionStatementOutcome> EditorConnection::run_transaction_statement(std::string) {
  co_return TransactionStatementOutcome{TransactionStatementOutcome::Kind::server_error,
                                        "This database engine doesn't support this."};
}

std::string LockedEditorSession::transaction_statement(SqlTransactionAction action) const {
  return plain_statement(action);
}

std::string SqlServerSqlSession::transaction_statement(SqlTransactionAction action) const {
  switch (action) {
    case SqlTransactionAction::begin:
      return "BEGIN TRANSACTION";
    case SqlTransactionAction::commit:
      return "COMMIT TRANSACTION";
    case SqlTransactionAction::rollback:
      return "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
  }
  return "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
}

runtime::Task<Result<SqlEditorTransactionSnapshot>> LockedEditorSession::control_transaction(
    SqlTransactionAction action, std::uint64_t expected_revision, std::string editor_id, std::string engine) {
  auto held = connection_lock.try_lock();
  if (!held) co_return fail(editor_running(engine));

  // Under the held lock: the status the driver reports, "disconnected"
  // without a connection, "uncertain" when it cannot say.
  auto read_status = [](std::shared_ptr<EditorConnection> connection) -> runtime::Task<SqlTransactionStatus> {
    if (!connection) co_return SqlTransactionStatus::disconnected;
    auto status = co_await connection->transaction_status();
    co_return status ? *status : SqlTransactionStatus::uncertain;
  };
  SqlTransactionStatus status;
  {
    auto reading = read_status(connection_);
    status = co_await std::move(reading);
  }
  if (expected_revision != transaction_revision.load()) co_return fail(invalid_control());
  if (!action_fits(action, status)) co_return fail(invalid_control());
  if (read_only_ && action != SqlTransactionAction::rollback) co_return fail(locked_profile());
  if (!connection_) co_return fail(session_disconnected());

  transaction_revision.fetch_add(1);
  SqlTransactionResolution resolution = SqlTransactionResolution::uncertain;
  std::string message;
  const std::shared_ptr<EditorConnection> connection = connection_;
  try {
    auto running = run_statement(connection, transaction_statement(action));
    auto outcome = co_await runtime::with_time_limit(std::move(running), kControlLimit);
    if (!outcome) {
      // Dropped from the slot; the abandoned statement keeps the object
      // until it returns, and the driver closes it then.
      connection_.reset();
      message = kTimedOut;
    } else if (outcome->kind == TransactionStatementOutcome::Kind::done) {
      resolution = SqlTransactionResolution::confirmed;
    } else if (outcome->kind == TransactionStatementOutcome::Kind::server_error) {
      resolution = SqlTransactionResolution::failed;
      message = std::move(outcome->message);
    } else {
      connection_.reset();
      connection->close();
      message = kConnectionLost;
    }
  } catch (...) {
    connection_.reset();
    message = kConnectionLost;
  }

  SqlEditorTransactionSnapshot after;
  after.identity = {std::move(editor_id), profile_id_, generation_};
  after.revision = transaction_revision.load();
  {
    auto reading = read_status(connection_);
    after.status = co_await std::move(reading);
  }
  held.reset();
  after.resolution = resolution;
  if (resolution != SqlTransactionResolution::confirmed) after.message = std::move(message);
  co_return after;
}

// --- SQLite ---------------------------------------------------------------------------

void TransactionObservation::record(std::optional<SqlTransactionResolution> resolution,
                                    std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  recorded_.resolution = resolution;
  recorded_.message = std::move(message);
  if (recorded_.revision != std::numeric_limits<std::uint64_t>::max()) ++recorded_.revision;
}

TransactionObservation::Recorded TransactionObservation::read() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

contracts::SqlTransactionIdentity SqliteSqlSession::identity(std::string editor_id) const {
  return {std::move(editor_id), profile_id_, generation_};
}

Result<SqlEditorTransactionSnapshot> SqliteSqlSession::transaction_state(std::string editor_id) const {
  auto held = slot_->lock.try_lock();
  if (!held) return fail(sqlite_editor_running());
  const TransactionObservation::Recorded recorded = observation_->read();
  SqlEditorTransactionSnapshot snapshot;
  snapshot.identity = identity(std::move(editor_id));
  snapshot.status = sqlite_status(slot_->connection);
  snapshot.revision = recorded.revision;
  snapshot.resolution = recorded.resolution;
  snapshot.message = recorded.message;
  return snapshot;
}

runtime::Task<Result<SqlEditorTransactionSnapshot>> SqliteSqlSession::control_transaction(
    SqlTransactionAction action, std::uint64_t expected_revision, std::string editor_id) {
  const std::shared_ptr<Slot> slot = slot_;
  const std::shared_ptr<TransactionObservation> observation = observation_;
  auto held = slot->lock.try_lock();
  if (!held) co_return fail(invalid_control());
  if (expected_revision != observation->read().revision) co_return fail(invalid_control());
  if (!slot->connection || !slot->connection->is_open()) co_return fail(outcome_uncertain());
  if (read_only_ && action != SqlTransactionAction::rollback) co_return fail(locked_profile());
  const bool autocommit = slot->connection->autocommit();
  if (action == SqlTransactionAction::begin ? !autocommit : autocommit) co_return fail(invalid_control());

  // The connection lock travels with the step and is released there, once
  // the statement and its record are done.
  auto step = [slot, observation, action, identity = identity(std::move(editor_id)),
               lock = std::move(*held)]() mutable -> Result<SqlEditorTransactionSnapshot> {
    const std::string sql = plain_statement(action);
    auto ran = slot->connection->exec(sql);
    if (ran) {
      std::string confirmation = action == SqlTransactionAction::begin
                                     ? "Transaction started. Changes remain uncommitted until Commit."
                                     : (action == SqlTransactionAction::commit ? "Transaction committed."
                                                                               : "Transaction rolled back.");
      observation->record(SqlTransactionResolution::confirmed, std::move(confirmation));
    } else {
      const sqlite_sql::MappedError mapped = sqlite_sql::map_error(ran.error());
      std::string message = fmt::format("{} was not confirmed. {}", sql, mapped.message);
      if (mapped.discard_connection) {
        slot->connection->close();
        slot->connection.reset();
        observation->record(SqlTransactionResolution::uncertain, std::move(message));
      } else {
        observation->record(SqlTransactionResolution::failed, std::move(message));
      }
    }
    const TransactionObservation::Recorded recorded = observation->read();
    SqlEditorTransactionSnapshot snapshot;
    snapshot.identity = std::move(identity);
    snapshot.status = sqlite_status(slot->connection);
    snapshot.revision = recorded.revision;
    snapshot.resolution = recorded.resolution;
    snapshot.message = recorded.message;
    lock.unlock();
    return snapshot;
  };
  auto stepped = co_await run_blocking<Result<SqlEditorTransactionSnapshot>>(std::move(step));
  if (stepped) co_return std::move(*stepped);
  // The step ended without an answer: nobody knows what the file holds.
  if (auto taken = slot->lock.try_lock()) {
    if (slot->connection) slot->connection->close();
    slot->connection.reset();
  }
  observation->record(SqlTransactionResolution::uncertain, "Transaction control failed. Reconnect and verify the outcome.");
  co_return fail(outcome_uncertain());
}

runtime::Task<Result<SqlEditorTransactionSnapshot>> EditorSession::transaction_state(std::string editor_id) const {
  if (auto live = postgres()) {
    auto reading = live->transaction_state(std::move(editor_id));
    co_return co_await std::move(reading);
  }
  if (auto sqlite_session = sqlite()) co_return sqlite_session->transaction_state(std::move(editor_id));
  std::shared_ptr<LockedEditorSession> locked;
  if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&session_)) locked = *mysql;
  if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&session_)) locked = *sqlserver;
  if (!locked) co_return fail(unsupported_engine());
  auto reading = locked->transaction_state(std::move(editor_id));
  co_return co_await std::move(reading);
}

// --- The connection manager --------------------------------------------------------------

runtime::Task<void> ConnectionManager::note_editor_transaction(std::string editor_id, std::string generation,
                                                              SqlTransactionStatus status) {
  const auto states = transaction_states_;
  auto held = co_await states->mutex.lock();
  TransactionKey key{std::move(editor_id), std::move(generation)};
  if (status == SqlTransactionStatus::idle || status == SqlTransactionStatus::disconnected)
    states->value.erase(key);
  else
    states->value.insert_or_assign(std::move(key), status);
}

runtime::Task<bool> ConnectionManager::has_lost_editor_transaction(EditorKey key, std::string generation) {
  bool noted = false;
  {
    auto held = co_await lost_editor_notices_.mutex.lock();
    auto found = lost_editor_notices_.value.find(key);
    noted = found != lost_editor_notices_.value.end() && found->second == generation;
  }
  if (!noted) co_return false;
  const auto lost = lost_transactions_;
  auto held = co_await lost->mutex.lock();
  co_return lost->value.contains(TransactionKey{key.second, generation});
}

runtime::Task<Result<EditorSession>> ConnectionManager::existing_transaction_session(
    contracts::SqlTransactionIdentity identity) {
  EditorKey key{identity.profile_id, identity.editor_id};
  std::optional<EditorSession> session;
  {
    auto held = co_await editor_sessions_.mutex.lock();
    auto found = editor_sessions_.value.find(key);
    if (found != editor_sessions_.value.end()) session.emplace(found->second);
  }
  if (!session) co_return fail(session_disconnected());
  if (session->generation() != identity.generation) co_return fail(identity_mismatch());
  if (session->is_connection_lost()) {
    // Evicts the lost session and records a transaction lost with it.
    auto existing = co_await existing_editor_session(std::move(key));
    if (!existing) co_return fail(std::move(existing).error());
    co_return fail(connection_lost_run_again());
  }
  co_return std::move(*session);
}

runtime::Task<Result<bool>> ConnectionManager::check_editor_transaction_request(
    contracts::SqlTransactionIdentity identity, std::shared_ptr<const profiles::SavedProfile> profile) {
  if (!manual_transactions(profile->engine)) co_return fail(unsupported_engine());
  if (text::trim_unicode_space(identity.editor_id).empty() || identity.profile_id != profile->id)
    co_return fail(identity_mismatch());
  const std::string& engine = profile->engine;
  const std::string& profile_id = profile->id;
  if (engine == "postgresql") {
    auto held = co_await postgres_sessions_.mutex.lock();
    co_return postgres_sessions_.value.contains(profile_id);
  }
  if (engine == "mysql" || engine == "mariadb") {
    auto held = co_await mysql_sessions_.mutex.lock();
    co_return mysql_sessions_.value.contains(profile_id);
  }
  if (engine == "sqlite") {
    auto held = co_await sqlite_sessions_.mutex.lock();
    co_return sqlite_sessions_.value.contains(profile_id);
  }
  if (engine == "sqlserver") {
    auto held = co_await sqlserver_sessions_.mutex.lock();
    co_return sqlserver_sessions_.value.contains(profile_id);
  }
  auto held = co_await duckdb_sessions_.mutex.lock();
  co_return duckdb_sessions_.value.contains(profile_id);
}

runtime::Task<Result<SqlEditorTransactionSnapshot>> ConnectionManager::control_editor_transaction(
    contracts::ControlSqlEditorTransactionRequest request, std::shared_ptr<const profiles::SavedProfile> profile) {
  if (!manual_transactions(profile->engine)) co_return fail(unsupported_engine());
  const contracts::SqlTransactionIdentity& identity = request.identity;
  if (identity.profile_id != profile->id) co_return fail(identity_mismatch());
  if (profile->locked && request.action != SqlTransactionAction::rollback) co_return fail(locked_profile());

  std::optional<EditorSession> session;
  {
    auto found = co_await existing_transaction_session(identity);
    if (!found) co_return fail(std::move(found).error());
    session.emplace(std::move(*found));
  }
  {
    const auto jobs = running_jobs_;
    auto held = co_await jobs->mutex.lock();
    for (const auto& [job_id, job] : jobs->value)
      if (job->generation == identity.generation) co_return fail(invalid_control());
  }

  std::optional<Result<SqlEditorTransactionSnapshot>> controlled;
  const auto& alternatives = session->alternatives();
  if (auto live = session->postgres()) {
    auto controlling = live->control_transaction(request.action, request.expected_revision, identity.editor_id);
    controlled.emplace(co_await std::move(controlling));
  } else if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&alternatives)) {
    const std::shared_ptr<MysqlSqlSession> held = *mysql;
    auto controlling =
        held->control_transaction(request.action, request.expected_revision, identity.editor_id, profile->engine);
    controlled.emplace(co_await std::move(controlling));
  } else if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&alternatives)) {
    const std::shared_ptr<SqlServerSqlSession> held = *sqlserver;
    auto controlling =
        held->control_transaction(request.action, request.expected_revision, identity.editor_id, "sqlserver");
    controlled.emplace(co_await std::move(controlling));
  } else if (auto sqlite_session = session->sqlite()) {
    auto controlling = sqlite_session->control_transaction(request.action, request.expected_revision, identity.editor_id);
    controlled.emplace(co_await std::move(controlling));
  } else {
    co_return fail(unsupported_engine());
  }
  if (!*controlled) co_return fail(std::move(*controlled).error());

  SqlEditorTransactionSnapshot snapshot = std::move(**controlled);
  {
    auto noting = note_editor_transaction(snapshot.identity.editor_id, snapshot.identity.generation, snapshot.status);
    co_await std::move(noting);
  }
  note_activity(profile->id);
  co_return snapshot;
}

}  // namespace orvane::connections
