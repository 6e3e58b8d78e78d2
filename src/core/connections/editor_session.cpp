// Editor sessions: release, release checks and the lost-connection test per
// engine (see editor_session.hpp).
#include "core/connections/editor_session.hpp"

#include <fmt/format.h>

#include <chrono>
#include <type_traits>

#include "core/runtime/timer.hpp"
#include "core/sqlite_sql/authorizer.hpp"

namespace orvane::connections {
namespace {

using contracts::SqlTransactionStatus;

const std::string kNoText;

// How long a MySQL/MariaDB or SQL Server state read ("DO 0", or "SELECT
// @@TRANCOUNT, XACT_STATE()" when SQL Server has no cached status) may take.
constexpr auto kStateReadLimit = std::chrono::seconds(3);

// Owns the connection: a read abandoned at its time limit runs on alone.
runtime::Task<Result<SqlTransactionStatus>> read_transaction_status(std::shared_ptr<EditorConnection> connection) {
  co_return co_await connection->transaction_status();
}

bool blocks_release(SqlTransactionStatus status) {
  return status == SqlTransactionStatus::in_transaction || status == SqlTransactionStatus::failed_transaction ||
         status == SqlTransactionStatus::uncertain;
}

}  // namespace

CommandError editor_transaction_open() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "A SQL editor has an open or unconfirmed transaction. Commit or roll back in that editor before closing it "
          "or changing the connection."};
}

CommandError sqlite_editor_running() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "A SQLite editor is still running. Finish or cancel its query before closing the editor or changing the "
          "connection."};
}

CommandError sql_editor_running() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "A SQL editor is still running. Finish or cancel its query before closing the editor or changing the "
          "connection."};
}

CommandError editor_running(std::string_view engine) {
  if (engine == "sqlite") return sqlite_editor_running();
  const std::string_view label = engine_label(engine);
  if (label.empty()) return sql_editor_running();
  return {CommandErrorCode::sql_transaction_invalid_state,
          fmt::format("A {} editor is still running. Finish or cancel its query before closing the editor or "
                      "changing the connection.",
                      label)};
}

// --- MySQL / SQL Server ------------------------------------------------------

LockedEditorSession::~LockedEditorSession() {
  if (connection_) connection_->close();
}

runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> LockedEditorSession::transaction_state(
    std::string editor_id) {
  contracts::SqlEditorTransactionSnapshot snapshot;
  snapshot.identity = {std::move(editor_id), profile_id_, generation_};
  snapshot.revision = transaction_revision.load();
  auto held = connection_lock.try_lock();
  if (!held) co_return fail(editor_running(busy_engine()));
  if (!connection_) {
    snapshot.status = SqlTransactionStatus::disconnected;
    co_return snapshot;
  }
  auto reading = read_transaction_status(connection_);
  std::optional<Result<SqlTransactionStatus>> status =
      co_await runtime::with_time_limit(std::move(reading), kStateReadLimit);
  if (!status) {
    // The read is still in flight: the connection cannot be lent again.
    // Dropped from the slot (the abandoned read keeps the object until it
    // returns, and the driver closes it then), so it reads as disconnected.
    connection_.reset();
    snapshot.status = SqlTransactionStatus::disconnected;
    co_return snapshot;
  }
  if (!*status) co_return fail(std::move(*status).error());
  snapshot.status = **status;
  co_return snapshot;
}

runtime::Task<void> LockedEditorSession::release() {
  auto held = co_await connection_lock.lock();
  std::shared_ptr<EditorConnection> taken = std::move(connection_);
  if (taken) taken->close();
}

bool LockedEditorSession::is_connection_lost() {
  auto held = connection_lock.try_lock();
  if (!held) return false;
  return connection_ == nullptr;
}

runtime::Task<void> LockedEditorSession::wait_idle() { auto held = co_await connection_lock.lock(); }

// --- SQL runs: the sql_mode and database the MySQL and SQL Server sessions keep ---

std::optional<std::string> MysqlSqlSession::current_sql_mode() const {
  std::lock_guard lock(sql_mode_mutex_);
  return sql_mode_;
}

void MysqlSqlSession::set_current_sql_mode(std::string mode) {
  std::lock_guard lock(sql_mode_mutex_);
  sql_mode_ = std::move(mode);
}

void MysqlSqlSession::forget_sql_mode() {
  std::lock_guard lock(sql_mode_mutex_);
  sql_mode_.reset();
}

contracts::SqlTransactionStatus SqlServerSqlSession::cached_status() const {
  std::lock_guard lock(run_state_mutex_);
  return status_;
}

void SqlServerSqlSession::set_status(contracts::SqlTransactionStatus status) {
  std::lock_guard lock(run_state_mutex_);
  status_ = status;
}

std::optional<std::string> SqlServerSqlSession::current_database() const {
  std::lock_guard lock(run_state_mutex_);
  return database_;
}

void SqlServerSqlSession::set_database(std::string name) {
  std::lock_guard lock(run_state_mutex_);
  database_ = std::move(name);
}

// --- SQLite -----------------------------------------------------------------

SqliteSqlSession::SqliteSqlSession(std::string profile_id, std::string generation, sqlite::Connection connection,
                                   bool read_only)
    : profile_id_(std::move(profile_id)),
      generation_(std::move(generation)),
      slot_(std::make_shared<Slot>()),
      read_only_(read_only) {
  // Every statement the editor compiles from here on goes through the
  // editor's rules (sqlite_sql/authorizer.hpp). A connection SQLite would
  // not give them to is closed at once: the editor then has no connection
  // (runs fail as expired, the state reads "uncertain") rather than one
  // without rules.
  if (!connection.is_open()) return;
  if (!sqlite_sql::install_authorizer(connection.handle(), read_only)) {
    connection.close();
    return;
  }
  slot_->connection.emplace(std::move(connection));
}

SqliteSqlSession::~SqliteSqlSession() = default;

Status<> SqliteSqlSession::check_can_release() const {
  auto held = slot_->lock.try_lock();
  if (!held) return fail(sqlite_editor_running());
  if (!slot_->connection || !slot_->connection->is_open()) return ok();
  if (!slot_->connection->autocommit()) return fail(editor_transaction_open());
  return ok();
}

runtime::Task<void> SqliteSqlSession::release() {
  const std::shared_ptr<Slot> slot = slot_;
  auto held = co_await slot->lock.lock();
  std::optional<sqlite::Connection> taken = std::move(slot->connection);
  slot->connection.reset();
  if (taken) taken->close();
}

runtime::Task<void> SqliteSqlSession::wait_idle() {
  const std::shared_ptr<Slot> slot = slot_;
  auto held = co_await slot->lock.lock();
}

// --- EditorSession ----------------------------------------------------------

std::shared_ptr<LiveSession> EditorSession::postgres() const {
  if (auto* live = std::get_if<std::shared_ptr<LiveSession>>(&session_)) return *live;
  return nullptr;
}

std::shared_ptr<SqliteSqlSession> EditorSession::sqlite() const {
  if (auto* session = std::get_if<std::shared_ptr<SqliteSqlSession>>(&session_)) return *session;
  return nullptr;
}

std::string_view EditorSession::engine() const {
  switch (session_.index()) {
    case 0:
      return "postgresql";
    case 2:
      return "sqlite";
    case 3:
      return "sqlserver";
    case 4:
      return "duckdb";
    default:
      return {};
  }
}

const std::string& EditorSession::profile_id() const {
  return std::visit(
      [](const auto& session) -> const std::string& {
        using T = typename std::decay_t<decltype(session)>::element_type;
        if constexpr (std::is_same_v<T, DuckdbSqlSession>)
          return kNoText;
        else
          return session->profile_id();
      },
      session_);
}

const std::string& EditorSession::generation() const {
  return std::visit(
      [](const auto& session) -> const std::string& {
        using T = typename std::decay_t<decltype(session)>::element_type;
        if constexpr (std::is_same_v<T, DuckdbSqlSession>)
          return kNoText;
        else
          return session->generation();
      },
      session_);
}

runtime::Task<void> EditorSession::release() const {
  if (auto live = postgres()) {
    live->release();
  } else if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&session_)) {
    const auto session = *mysql;
    co_await session->release();
  } else if (auto sqlite_session = sqlite()) {
    co_await sqlite_session->release();
  } else if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&session_)) {
    const auto session = *sqlserver;
    co_await session->release();
  }
}

runtime::Task<Status<>> EditorSession::check_can_release() const {
  if (auto live = postgres()) {
    auto snapshot = co_await live->transaction_state(std::string());
    if (!snapshot) co_return fail(std::move(snapshot).error());
    if (blocks_release(snapshot->status)) co_return fail(editor_transaction_open());
    co_return ok();
  }
  if (auto sqlite_session = sqlite()) co_return sqlite_session->check_can_release();
  std::shared_ptr<LockedEditorSession> locked;
  if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&session_)) locked = *mysql;
  if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&session_)) locked = *sqlserver;
  if (!locked) co_return ok();
  auto snapshot = co_await locked->transaction_state(std::string());
  if (!snapshot) co_return fail(std::move(snapshot).error());
  if (blocks_release(snapshot->status)) co_return fail(editor_transaction_open());
  co_return ok();
}

bool EditorSession::is_connection_lost() const {
  if (auto live = postgres()) return live->is_closed();
  if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&session_)) return (*mysql)->is_connection_lost();
  if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&session_))
    return (*sqlserver)->is_connection_lost();
  return false;  // SQLite and DuckDB sessions are never lost
}

runtime::Task<void> EditorSession::wait_idle() const {
  if (auto live = postgres()) {
    auto held = co_await live->run_lock.lock();
  } else if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&session_)) {
    const auto session = *mysql;
    co_await session->wait_idle();
  } else if (auto sqlite_session = sqlite()) {
    co_await sqlite_session->wait_idle();
  } else if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&session_)) {
    const auto session = *sqlserver;
    co_await session->wait_idle();
  }
}

bool EditorSession::same_as(const EditorSession& other) const {
  return std::visit(
      [&](const auto& mine) {
        using P = std::decay_t<decltype(mine)>;
        const auto* theirs = std::get_if<P>(&other.session_);
        return theirs != nullptr && *theirs == mine;
      },
      session_);
}

}  // namespace orvane::connections
