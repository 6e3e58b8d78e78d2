// ConnectionManager: construction, teardown, the sample path, live-session
// lookups, generation checks and registrations (see the header).
#include "core/connections/connection_manager.hpp"

#include <functional>

namespace orvane::connections {
namespace {

using contracts::ProfileConnectionState;
using contracts::ProfileConnectionStatus;

CommandError connection_lost() {
  return {CommandErrorCode::connection_unavailable, "The database connection was lost. Reconnect to continue."};
}

ProfileConnectionStatus connected(std::string profile_id) {
  return {std::move(profile_id), ProfileConnectionState::connected, std::nullopt};
}

// Puts a newly built session into the profile's slot of one session map. The
// session it replaces is let go after the map's mutex (the registry's
// reference only: tasks holding it keep using it).
template <class Map>
runtime::Task<void> install_session(Guarded<Map>& guarded, const std::string& profile_id,
                                    typename Map::mapped_type session) {
  typename Map::mapped_type replaced;
  {
    auto held = co_await guarded.mutex.lock();
    replaced = std::exchange(guarded.value[profile_id], std::move(session));
  }
}

// Component-wise: repeated and trailing separators and "." components make
// no difference; ".." stays.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == "/" && !parts.empty()) continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

CommandError session_not_found() {
  return {CommandErrorCode::connection_session_not_found, "This database session is no longer available."};
}

ConnectionManager::ConnectionManager(EngineOpeners openers, MonotonicClock clock)
    : shutdown_(std::make_unique<shutdown::ShutdownState>()),
      running_jobs_(std::make_shared<Guarded<std::map<std::string, std::shared_ptr<ActiveSqlJob>>>>()),
      transaction_states_(std::make_shared<Guarded<std::map<TransactionKey, contracts::SqlTransactionStatus>>>()),
      lost_transactions_(std::make_shared<Guarded<std::set<TransactionKey>>>()),
      activity_(std::move(clock)),
      openers_(std::move(openers)) {}

// Nobody uses the registry any more at this point; its contents go in the
// documented order: PostgreSQL sessions first, then field by field. The
// mutexes themselves go with the members afterwards.
ConnectionManager::~ConnectionManager() {
  postgres_sessions_.value.clear();
  shutdown_.reset();
  released_editors_.value.clear();
  lost_editor_notices_.value.clear();
  mysql_sessions_.value.clear();
  sqlite_sessions_.value.clear();
  sqlserver_sessions_.value.clear();
  duckdb_sessions_.value.clear();
  editor_sessions_.value.clear();
  prepared_sql_.value.clear();
  running_jobs_.reset();
  transaction_states_.reset();
  lost_transactions_.reset();
  plan_captures_.value.clear();
  plan_cancellations_.value.clear();
  profile_locks_.value.clear();
  editor_locks_.value.clear();
  profile_resets_.value.clear();
  sample_database_path_.reset();
  history_capture_locks_.value.clear();
}

// --- Sample database ---------------------------------------------------------

void ConnectionManager::offer_sample_database_path(std::filesystem::path path) {
  std::lock_guard lock(sample_mutex_);
  if (!sample_database_path_) sample_database_path_ = std::move(path);
}

std::optional<std::filesystem::path> ConnectionManager::sample_database_path() const {
  std::lock_guard lock(sample_mutex_);
  return sample_database_path_;
}

bool ConnectionManager::is_sample_database(const std::filesystem::path& path) const {
  auto sample = sample_database_path();
  if (!sample) return false;
  return components(*sample) == components(path);
}

// --- Lookups -----------------------------------------------------------------

runtime::Task<std::shared_ptr<LiveDuckdbSession>> ConnectionManager::duckdb_session(std::string profile_id) {
  auto held = co_await duckdb_sessions_.mutex.lock();
  auto found = duckdb_sessions_.value.find(profile_id);
  co_return found == duckdb_sessions_.value.end() ? nullptr : found->second;
}

runtime::Task<std::shared_ptr<LiveMysqlSession>> ConnectionManager::mysql_session(std::string profile_id) {
  std::shared_ptr<LiveMysqlSession> dropped;  // released after the mutex
  auto held = co_await mysql_sessions_.mutex.lock();
  auto found = mysql_sessions_.value.find(profile_id);
  if (found == mysql_sessions_.value.end()) co_return nullptr;
  if (found->second->closed.load()) {
    dropped = std::move(found->second);
    mysql_sessions_.value.erase(found);
    co_return nullptr;
  }
  co_return found->second;
}

runtime::Task<std::shared_ptr<LiveSqlServerSession>> ConnectionManager::sqlserver_session(std::string profile_id) {
  std::shared_ptr<LiveSqlServerSession> dropped;
  auto held = co_await sqlserver_sessions_.mutex.lock();
  auto found = sqlserver_sessions_.value.find(profile_id);
  if (found == sqlserver_sessions_.value.end()) co_return nullptr;
  if (found->second->closed.load()) {
    dropped = std::move(found->second);
    sqlserver_sessions_.value.erase(found);
    co_return nullptr;
  }
  co_return found->second;
}

runtime::Task<std::shared_ptr<LiveSqliteSession>> ConnectionManager::sqlite_session(std::string profile_id) {
  auto held = co_await sqlite_sessions_.mutex.lock();
  auto found = sqlite_sessions_.value.find(profile_id);
  co_return found == sqlite_sessions_.value.end() ? nullptr : found->second;
}

runtime::Task<Result<std::shared_ptr<LiveSession>>> ConnectionManager::current_postgres_session(
    std::string profile_id) {
  std::shared_ptr<LiveSession> dropped;
  auto held = co_await postgres_sessions_.mutex.lock();
  auto found = postgres_sessions_.value.find(profile_id);
  if (found == postgres_sessions_.value.end()) co_return fail(session_not_found());
  if (found->second->is_closed()) {
    dropped = std::move(found->second);
    postgres_sessions_.value.erase(found);
    co_return fail(connection_lost());
  }
  note_activity(profile_id);  // innermost: under the map's mutex
  co_return found->second;
}

runtime::Task<Status<>> ConnectionManager::ensure_postgres_generation(std::string profile_id, std::string generation) {
  auto held = co_await postgres_sessions_.mutex.lock();
  auto found = postgres_sessions_.value.find(profile_id);
  if (found == postgres_sessions_.value.end() || found->second->generation() != generation)
    co_return fail(session_not_found());
  co_return ok();
}

runtime::Task<Status<>> ConnectionManager::ensure_sqlserver_generation(std::string profile_id,
                                                                      std::string generation) {
  auto held = co_await sqlserver_sessions_.mutex.lock();
  auto found = sqlserver_sessions_.value.find(profile_id);
  if (found == sqlserver_sessions_.value.end() || found->second->generation != generation)
    co_return fail(session_not_found());
  co_return ok();
}

runtime::Task<Status<>> ConnectionManager::ensure_duckdb_generation(std::string profile_id, std::string) {
  auto held = co_await duckdb_sessions_.mutex.lock();
  // No DuckDB session is ever registered, so no generation can match.
  (void)profile_id;
  co_return fail(session_not_found());
}

runtime::Task<std::optional<EngineSession>> ConnectionManager::engine_session(std::string profile_id) {
  note_activity(profile_id);
  auto sqlite = co_await sqlite_session(profile_id);
  if (sqlite) co_return EngineSession(std::move(sqlite));
  auto sqlserver = co_await sqlserver_session(profile_id);
  if (sqlserver) co_return EngineSession(std::move(sqlserver));
  auto mysql = co_await mysql_session(profile_id);
  if (mysql) co_return EngineSession(std::move(mysql));
  co_return std::nullopt;
}

// --- Registrations -------------------------------------------------------------

runtime::Task<ProfileConnectionStatus> ConnectionManager::register_prepared(PreparedPostgresConnection prepared,
                                                                            std::string profile_id) {
  note_activity(profile_id);
  auto session = std::move(prepared).into_live_session(profile_id);
  auto installing = install_session(postgres_sessions_, profile_id, std::move(session));
  co_await std::move(installing);
  co_return connected(std::move(profile_id));
}

runtime::Task<ProfileConnectionStatus> ConnectionManager::register_mysql_prepared(PreparedMysqlConnection prepared,
                                                                                  std::string profile_id) {
  note_activity(profile_id);
  auto session = std::move(prepared).into_live_session();
  auto installing = install_session(mysql_sessions_, profile_id, std::move(session));
  co_await std::move(installing);
  co_return connected(std::move(profile_id));
}

runtime::Task<ProfileConnectionStatus> ConnectionManager::register_sqlite_prepared(PreparedSqliteConnection prepared,
                                                                                   std::string profile_id) {
  note_activity(profile_id);
  auto session = std::move(prepared).into_live_session();
  auto installing = install_session(sqlite_sessions_, profile_id, std::move(session));
  co_await std::move(installing);
  co_return connected(std::move(profile_id));
}

runtime::Task<ProfileConnectionStatus> ConnectionManager::register_sqlserver_prepared(
    PreparedSqlServerConnection prepared, std::string profile_id) {
  note_activity(profile_id);
  auto session = std::move(prepared).into_live_session();
  auto installing = install_session(sqlserver_sessions_, profile_id, std::move(session));
  co_await std::move(installing);
  co_return connected(std::move(profile_id));
}

// --- Jobs, plans, transaction states -------------------------------------------

runtime::Task<void> ConnectionManager::add_running_job(std::string job_id, std::shared_ptr<ActiveSqlJob> job) {
  const auto jobs = running_jobs_;
  auto held = co_await jobs->mutex.lock();
  jobs->value.insert_or_assign(std::move(job_id), std::move(job));
}

runtime::Task<void> ConnectionManager::remove_running_job(std::string job_id) {
  const auto jobs = running_jobs_;
  std::shared_ptr<ActiveSqlJob> removed;
  auto held = co_await jobs->mutex.lock();
  auto found = jobs->value.find(job_id);
  if (found == jobs->value.end()) co_return;
  removed = std::move(found->second);
  jobs->value.erase(found);
}

runtime::Task<std::size_t> ConnectionManager::running_job_count() {
  const auto jobs = running_jobs_;
  auto held = co_await jobs->mutex.lock();
  co_return jobs->value.size();
}

runtime::Task<void> ConnectionManager::add_prepared_sql(std::string plan_id, PreparedSql plan) {
  auto held = co_await prepared_sql_.mutex.lock();
  prepared_sql_.value.insert_or_assign(std::move(plan_id), std::move(plan));
}

runtime::Task<std::size_t> ConnectionManager::prepared_sql_count() {
  auto held = co_await prepared_sql_.mutex.lock();
  co_return prepared_sql_.value.size();
}

// --- Starting SQL runs ----------------------------------------------------------

runtime::Task<std::optional<std::string>> ConnectionManager::prepared_sql_profile(std::string plan_id) {
  auto held = co_await prepared_sql_.mutex.lock();
  auto found = prepared_sql_.value.find(plan_id);
  if (found == prepared_sql_.value.end()) co_return std::nullopt;
  co_return found->second.profile_id;
}

runtime::Task<std::optional<PreparedSql>> ConnectionManager::take_prepared_sql(std::string plan_id) {
  auto held = co_await prepared_sql_.mutex.lock();
  auto found = prepared_sql_.value.find(plan_id);
  if (found == prepared_sql_.value.end()) co_return std::nullopt;
  std::optional<PreparedSql> plan(std::move(found->second));
  prepared_sql_.value.erase(found);
  co_return plan;
}

runtime::Task<std::optional<EditorSession>> ConnectionManager::registered_editor_session(EditorKey key) {
  auto held = co_await editor_sessions_.mutex.lock();
  auto found = editor_sessions_.value.find(key);
  if (found == editor_sessions_.value.end()) co_return std::nullopt;
  co_return found->second;
}

// --- Preparing SQL runs ------------------------------------------------------------

runtime::Task<std::optional<contracts::SqlTransactionStatus>> ConnectionManager::recorded_transaction_status(
    TransactionKey key) {
  const auto states = transaction_states_;
  auto held = co_await states->mutex.lock();
  auto found = states->value.find(key);
  if (found == states->value.end()) co_return std::nullopt;
  co_return found->second;
}

runtime::Task<void> ConnectionManager::record_transaction_state(TransactionKey key,
                                                               contracts::SqlTransactionStatus status) {
  // An entry exists only while the transaction is open, failed or uncertain.
  auto noting = note_editor_transaction(std::move(key.first), std::move(key.second), status);
  co_await std::move(noting);
}

runtime::Task<void> ConnectionManager::note_editor_statement(std::string editor_id, EditorSession session,
                                                            ServerTransactionStatus status) {
  if (auto live = session.postgres()) live->note_statement_transaction_status(status);
  contracts::SqlTransactionStatus recorded = contracts::SqlTransactionStatus::idle;
  if (status == ServerTransactionStatus::in_transaction) recorded = contracts::SqlTransactionStatus::in_transaction;
  if (status == ServerTransactionStatus::failed) recorded = contracts::SqlTransactionStatus::failed_transaction;
  TransactionKey key{std::move(editor_id), session.generation()};
  co_await record_transaction_state(std::move(key), recorded);
}

// --- Locks and the shutdown reservation -------------------------------------------

runtime::Task<std::shared_ptr<runtime::AsyncMutex>> ConnectionManager::connect_lock(std::string profile_id) {
  auto held = co_await profile_locks_.mutex.lock();
  auto& slot = profile_locks_.value[profile_id];
  if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
  co_return slot;
}

namespace {

runtime::Task<Result<shutdown::LifecycleGuard>> enter_one(shutdown::ShutdownState& state, std::string profile_id,
                                                          bool exclusive) {
  std::vector<std::string> ids;
  ids.push_back(std::move(profile_id));
  auto guard = co_await state.enter(std::move(ids), exclusive);
  if (!guard) co_return fail(shutdown::shutdown_in_progress());
  co_return std::move(*guard);
}

CommandError queries_still_running() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "Finish or cancel running SQL queries before closing, restarting, or installing an update."};
}

}  // namespace

runtime::Task<Result<shutdown::LifecycleGuard>> ConnectionManager::lock_profile_change(std::string profile_id) {
  return enter_one(*shutdown_, std::move(profile_id), true);
}

runtime::Task<Result<shutdown::LifecycleGuard>> ConnectionManager::lock_profile_change(
    std::vector<std::string> profile_ids) {
  auto guard = co_await shutdown_->enter(std::move(profile_ids), true);
  if (!guard) co_return fail(shutdown::shutdown_in_progress());
  co_return std::move(*guard);
}

runtime::Task<Result<shutdown::LifecycleGuard>> ConnectionManager::lock_editor_lifecycle(std::string profile_id) {
  return enter_one(*shutdown_, std::move(profile_id), false);
}

runtime::Task<Result<shutdown::LifecycleGuard>> ConnectionManager::lock_idle_profile_change(std::string profile_id) {
  // A disconnect must not queue behind a long statement (the change lock
  // waits for SQL work): a busy profile is refused at once.
  auto before = co_await check_sqlite_profile_change(profile_id);
  if (!before) co_return fail(std::move(before).error());
  auto guard = co_await lock_profile_change(profile_id);
  if (!guard) co_return std::move(guard);
  // Work that started between the check and the lock.
  auto after = co_await check_sqlite_profile_change(profile_id);
  if (!after) co_return fail(std::move(after).error());
  co_return std::move(guard);
}

runtime::Task<Result<shutdown::ShutdownReservation>> ConnectionManager::reserve_application_shutdown(
    bool allow_exiting) {
  if (!shutdown_->may_reserve(allow_exiting)) co_return fail(shutdown::shutdown_in_progress());
  // A running job holds its profile's lifecycle guard, and the write side
  // waits for every guard: checked only under the lock, a close would hang
  // until the query ends instead of being refused at once.
  {
    Status<> idle = co_await check_no_running_jobs();
    if (!idle) co_return fail(std::move(idle).error());
  }
  // A named check: g++ 12 may destroy a temporary with a non-trivial
  // destructor twice when it sits in a co_await expression.
  std::function<runtime::Task<Status<>>()> may_close = [this] { return check_nothing_running(); };
  co_return co_await shutdown_->reserve(allow_exiting, std::move(may_close));
}

runtime::Task<Status<>> ConnectionManager::check_no_running_jobs() {
  const auto jobs = running_jobs_;
  auto held = co_await jobs->mutex.lock();
  if (!jobs->value.empty()) co_return fail(queries_still_running());
  co_return ok();
}

runtime::Task<Status<>> ConnectionManager::check_nothing_running() {
  // Again under the write side: a job registered while it was awaited.
  {
    Status<> idle = co_await check_no_running_jobs();
    if (!idle) co_return idle;
  }
  std::vector<EditorSession> editors;
  {
    auto held = co_await editor_sessions_.mutex.lock();
    for (const auto& [key, session] : editor_sessions_.value) editors.push_back(session);
  }
  for (const EditorSession& session : editors) {
    Status<> releasable = co_await session.check_can_release();
    if (!releasable) co_return releasable;
  }
  co_return ok();
}

}  // namespace orvane::connections

// --- Editor catalogs (SQLite completion, SQL Server editor database) ---------

namespace orvane::connections {

runtime::Task<std::optional<EditorSession>> ConnectionManager::peek_editor_session(EditorKey key) {
  auto held = co_await editor_sessions_.mutex.lock();
  auto found = editor_sessions_.value.find(key);
  if (found == editor_sessions_.value.end()) co_return std::nullopt;
  co_return found->second;
}

runtime::Task<bool> ConnectionManager::has_running_job_on_generation(std::string generation) {
  const auto jobs = running_jobs_;
  auto held = co_await jobs->mutex.lock();
  for (const auto& [id, job] : jobs->value)
    if (job && job->generation == generation) co_return true;
  co_return false;
}

}  // namespace orvane::connections
