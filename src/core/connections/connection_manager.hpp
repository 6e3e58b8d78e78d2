// ConnectionManager: the one registry of everything the application holds
// open against user databases. Created once at start-up as managed state and
// alive until exit; commands, background tasks and agent tools reach it by
// shared reference.
//
// Fields, in declaration order, which is also the order they are released
// at teardown (after `postgres_sessions` is emptied first):
//    1 shutdown              ShutdownState (application and per-profile locks)
//    2 released_editors      editor ids closed for good; only grows
//    3 lost_editor_notices   (profile, editor) -> generation of the lost session
//    4 postgres_sessions     profile -> LiveSession
//    5 mysql_sessions        profile -> LiveMysqlSession
//    6 sqlite_sessions       profile -> LiveSqliteSession
//    7 sqlserver_sessions    profile -> LiveSqlServerSession
//    8 duckdb_sessions       profile -> LiveDuckdbSession (stays empty)
//    9 editor_sessions       (profile, editor) -> EditorSession
//   10 prepared_sql          plan id -> PreparedSql
//   11 running_jobs          job id -> ActiveSqlJob
//   12 transaction_states    (editor, generation) -> SqlTransactionStatus
//   13 lost_transactions     (editor, generation) whose transaction was lost
//   14 plan_captures         capture id -> PlanCaptureHandle
//   15 plan_cancellations    capture id -> cancellation token
//   16 profile_locks         profile -> connect lock (never removed)
//   17 editor_locks          (profile, editor) -> per-editor lock
//   18 profile_resets        profile -> count of resets
//   19 sample_database_path  once-set path
//   20 activity              profile -> latest activity (plain mutex)
//   21 history_capture_locks profile -> schema-history capture lock
// and, outside the registry proper, the engine opener table.
//
// Every map and set sits behind its own async mutex and is touched only
// while it is held; no registry mutex is held across network or file work.
//
// Lock order:
//   change lock (lock_profile_change) -> connect lock (profile_locks entry)
//   -> registry map mutexes, one at a time as a rule, where two are held:
//        postgres < mysql < sqlite < sqlserver < duckdb sessions
//        editor_sessions < lost_editor_notices < transaction_states < lost_transactions
//        editor_sessions < profile_resets, editor_sessions < released_editors
//   -> activity (plain mutex, innermost, never across a wait).
// A per-editor lock (editor_locks entry) is awaited with no registry mutex
// held.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/connection_changes.hpp"
#include "contracts/postgres_catalog.hpp"
#include "contracts/profiles.hpp"
#include "contracts/sql_run_controls.hpp"
#include "contracts/sql_transactions.hpp"
#include "core/connections/active_sql_job.hpp"
#include "core/connections/activity.hpp"
#include "core/connections/editor_session.hpp"
#include "core/connections/engine_openers.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/row_watch.hpp"
#include "core/connections/sql_run_plan.hpp"
#include "core/connections/table_preview_dispatch.hpp"
#include "core/connections/table_row_counts.hpp"
#include "core/result.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/task.hpp"
#include "core/shutdown/shutdown_state.hpp"

namespace orvane::profiles {
struct SavedProfile;
class ProfileStoreState;
}
// --- Grid edits ---
namespace orvane::contracts {
struct ApplyTableEditsRequest;
}
// --- end of grid edits ---

namespace orvane::connections {

// (profile id, editor id)
using EditorKey = std::pair<std::string, std::string>;
// (editor id, generation)
using TransactionKey = std::pair<std::string, std::string>;

// A running PostgreSQL query-plan capture (named here; its subsystem fills it).
struct PlanCaptureHandle;

// The session an engine page reads from.
using EngineSession = std::variant<std::shared_ptr<LiveMysqlSession>, std::shared_ptr<LiveSqliteSession>,
                                   std::shared_ptr<LiveSqlServerSession>>;

// A value behind an async mutex.
template <class T>
struct Guarded {
  runtime::AsyncMutex mutex;
  T value;
};

// --- Object tree, editor schemas and schema-history lookup -----------------
// The registered session a schema-history read goes through.
using HistorySession = std::variant<std::shared_ptr<LiveSession>, std::shared_ptr<LiveMysqlSession>,
                                    std::shared_ptr<LiveSqliteSession>, std::shared_ptr<LiveSqlServerSession>>;
// --- end of object tree ------------------------------------------------------

// The two sets of busy_profiles.
struct BusyProfiles {
  std::set<std::string> running;
  std::set<std::string> in_transaction;
};

class ConnectionManager {
 public:
  explicit ConnectionManager(EngineOpeners openers = default_engine_openers(), MonotonicClock clock = {});
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  shutdown::ShutdownState& shutdown_state() { return *shutdown_; }
  const EngineOpeners& openers() const { return openers_; }

  // --- Activity ------------------------------------------------------------
  void note_activity(const std::string& profile_id) { activity_.note(profile_id); }
  void forget_activity(const std::string& profile_id) { activity_.forget(profile_id); }
  bool idle_for_at_least(const std::string& profile_id, std::chrono::nanoseconds idle) const {
    return activity_.idle_for_at_least(profile_id, idle);
  }
  const ActivityRecord& activity() const { return activity_; }

  // --- Sample database -----------------------------------------------------
  // Set once by start-up; a value already present is kept.
  void offer_sample_database_path(std::filesystem::path path);
  std::optional<std::filesystem::path> sample_database_path() const;
  // Component-wise equality with the sample path (".." is not resolved and
  // the file system is not consulted); no while the path is unset.
  bool is_sample_database(const std::filesystem::path& path) const;

  // --- Live-session lookups ------------------------------------------------
  runtime::Task<std::shared_ptr<LiveDuckdbSession>> duckdb_session(std::string profile_id);
  // Drop a session whose `closed` flag is set and answer nothing.
  runtime::Task<std::shared_ptr<LiveMysqlSession>> mysql_session(std::string profile_id);
  runtime::Task<std::shared_ptr<LiveSqlServerSession>> sqlserver_session(std::string profile_id);
  runtime::Task<std::shared_ptr<LiveSqliteSession>> sqlite_session(std::string profile_id);
  // A lost session is removed ("The database connection was lost. ...");
  // none: "This database session is no longer available.". Notes activity.
  runtime::Task<Result<std::shared_ptr<LiveSession>>> current_postgres_session(std::string profile_id);
  runtime::Task<Status<>> ensure_postgres_generation(std::string profile_id, std::string generation);
  runtime::Task<Status<>> ensure_sqlserver_generation(std::string profile_id, std::string generation);
  runtime::Task<Status<>> ensure_duckdb_generation(std::string profile_id, std::string generation);
  // Notes activity, then SQLite, SQL Server, MySQL in that order.
  runtime::Task<std::optional<EngineSession>> engine_session(std::string profile_id);

  // --- Registration (never fail) ---------------------------------------------
  runtime::Task<contracts::ProfileConnectionStatus> register_prepared(PreparedPostgresConnection prepared,
                                                                      std::string profile_id);
  runtime::Task<contracts::ProfileConnectionStatus> register_mysql_prepared(PreparedMysqlConnection prepared,
                                                                            std::string profile_id);
  runtime::Task<contracts::ProfileConnectionStatus> register_sqlite_prepared(PreparedSqliteConnection prepared,
                                                                             std::string profile_id);
  runtime::Task<contracts::ProfileConnectionStatus> register_sqlserver_prepared(PreparedSqlServerConnection prepared,
                                                                                std::string profile_id);

  // --- Connecting ----------------------------------------------------------
  // Reuses the profile's registered session or opens one with its engine's
  // opener, under the profile's connect lock.
  runtime::Task<Result<contracts::ProfileConnectionStatus>> ensure_saved_profile(
      std::shared_ptr<const profiles::SavedProfile> profile);
  // A fresh PostgreSQL connection for a profile save, with read-only off;
  // not registered anywhere (the PostgreSQL opener's answer unchanged).
  runtime::Task<Result<PreparedPostgresConnection>> prepare_postgres_connection(
      contracts::PostgresConnectionRequest request);
  // The connection test of MySQL ("mysql") and MariaDB ("mariadb"): opens
  // one connection with the engine's opener as a saved profile's connect
  // does (not read-only), copies its summary and closes it again.
  // Registers nothing and takes no lock of the registry.
  runtime::Task<Result<ConnectionSummary>> test_mysql_connection(contracts::PostgresConnectionRequest request,
                                                                 std::string engine);

  // --- Resets, disconnects, lost sessions --------------------------------------
  runtime::Task<void> reset_profile_sessions(std::string profile_id);
  runtime::Task<contracts::ProfileConnectionStatus> disconnect_saved_profile(std::string profile_id);
  // Whether the profile's PostgreSQL live session was removed.
  runtime::Task<bool> evict_lost_postgres_sessions(std::string profile_id);
  runtime::Task<void> note_lost_editor_transaction(std::string editor_id, std::string generation);
  runtime::Task<std::uint64_t> profile_reset_count(std::string profile_id);

  // Held while a profile's connection state changes (exclusive profile
  // lock); refused while shutdown is reserved.
  runtime::Task<Result<shutdown::LifecycleGuard>> lock_profile_change(std::string profile_id);
  // The same for several profiles at once (a workspace removed): each
  // distinct id once, in ascending order.
  runtime::Task<Result<shutdown::LifecycleGuard>> lock_profile_change(std::vector<std::string> profile_ids);
  // For a disconnect or deletion: refuses at once (without waiting for the
  // running SQL to end) while the profile is busy, then takes the change
  // lock and checks again under it.
  runtime::Task<Result<shutdown::LifecycleGuard>> lock_idle_profile_change(std::string profile_id);
  // Held by SQL work on an editor (shared profile lock).
  runtime::Task<Result<shutdown::LifecycleGuard>> lock_editor_lifecycle(std::string profile_id);
  // Stops new connection and editor work for close, restart and install;
  // refuses while a SQL job runs or an editor may not be released.
  runtime::Task<Result<shutdown::ShutdownReservation>> reserve_application_shutdown(bool allow_exiting);

  // --- Runtime states and busy checks ----------------------------------------
  runtime::Task<void> apply_runtime_states(contracts::ConnectionTree& tree);
  runtime::Task<BusyProfiles> busy_profiles();
  runtime::Task<std::set<TransactionKey>> open_editor_transactions();
  runtime::Task<Status<>> check_sqlite_profile_change(std::string profile_id);

  // --- Connection monitor (defined in core/connection_monitor) ----------------
  // One monitor pass: the lost-session pass when auto-reconnect is on, then
  // the idle pass when an idle limit is set; their changes in that order.
  runtime::Task<std::vector<contracts::ProfileConnectionChange>> check_connections(
      std::shared_ptr<profiles::ProfileStoreState> stores);
  // Reconnects (or evicts) each profile whose PostgreSQL session is lost.
  runtime::Task<std::vector<contracts::ProfileConnectionChange>> reconnect_once(
      std::shared_ptr<profiles::ProfileStoreState> stores);
  runtime::Task<std::vector<std::string>> lost_postgres_profiles();
  // Disconnects the profiles idle for at least `idle_limit`.
  runtime::Task<std::vector<contracts::ProfileConnectionChange>> disconnect_idle(std::chrono::seconds idle_limit);
  // Profiles with a PostgreSQL session that is not lost or a MySQL, SQLite
  // or SQL Server session.
  runtime::Task<std::set<std::string>> idle_profiles();

  // --- Editor sessions ---------------------------------------------------------
  // The registered session of an editor, or none; a released editor is
  // refused; a session whose connection is lost is evicted (its lost
  // transaction recorded) and reported lost.
  runtime::Task<Result<std::optional<EditorSession>>> existing_editor_session(EditorKey key);
  // The editor's session, opened and registered when none is. A run
  // (`for_run`) takes the record of a transaction lost with the previous
  // session out after reporting it once; other work keeps being refused.
  runtime::Task<Result<EditorSession>> editor_session_for(std::string editor_id, std::string profile_id,
                                                          std::shared_ptr<const profiles::SavedProfile> profile,
                                                          bool for_run);
  runtime::Task<Result<EditorSession>> ensure_editor_session(std::string editor_id, std::string profile_id,
                                                             std::shared_ptr<const profiles::SavedProfile> profile);
  runtime::Task<Result<EditorSession>> ensure_editor_session_besides_run(
      std::string editor_id, std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile);
  // No DuckDB editor can be opened in this version: always refused.
  runtime::Task<Result<EditorSession>> open_duckdb_editor(std::string profile_id, bool locked);
  // Opens (does not register) an editor session for the profile.
  runtime::Task<Result<EditorSession>> open_editor_session(std::string profile_id,
                                                           std::shared_ptr<const profiles::SavedProfile> profile);
  // Releases the listed editors for good (see the definition for the rules).
  runtime::Task<Status<>> release_sqlite_editors(std::vector<std::string> editor_ids);
  // Puts an opened session into the registry (the open path and tests).
  runtime::Task<void> register_editor_session(EditorKey key, EditorSession session);

  // After each statement an editor ran: records the connection's
  // transaction status (from the server's ReadyForQuery), so that SQL that
  // opened a transaction by itself keeps the editor from being released or
  // the profile from being disconnected.
  runtime::Task<void> note_editor_statement(std::string editor_id, EditorSession session,
                                            ServerTransactionStatus status);
  // Records or clears (idle) the transaction state of an editor connection.
  runtime::Task<void> record_transaction_state(TransactionKey key, contracts::SqlTransactionStatus status);
  // The same, as transaction controls and runs record it: an open, failed
  // or uncertain status is kept; idle and disconnected clear the entry.
  runtime::Task<void> note_editor_transaction(std::string editor_id, std::string generation,
                                              contracts::SqlTransactionStatus status);

  // --- Editor transactions -----------------------------------------------------
  // One manual begin, commit or rollback on the editor session the request
  // names (see core/server_transactions/editor_transaction_control.cpp).
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> control_editor_transaction(
      contracts::ControlSqlEditorTransactionRequest request, std::shared_ptr<const profiles::SavedProfile> profile);
  // The checks before a transaction-state read; whether the profile has a
  // live session of its engine.
  runtime::Task<Result<bool>> check_editor_transaction_request(contracts::SqlTransactionIdentity identity,
                                                               std::shared_ptr<const profiles::SavedProfile> profile);
  // Whether the editor's session of `generation` was lost with an open
  // transaction (and nothing has taken that record out since).
  runtime::Task<bool> has_lost_editor_transaction(EditorKey key, std::string generation);
  // The registered editor session of the identity, never opening one.
  runtime::Task<Result<EditorSession>> existing_transaction_session(contracts::SqlTransactionIdentity identity);

  // --- Running jobs and plans --------------------------------------------------
  runtime::Task<void> add_running_job(std::string job_id, std::shared_ptr<ActiveSqlJob> job);
  runtime::Task<void> remove_running_job(std::string job_id);
  runtime::Task<std::size_t> running_job_count();
  runtime::Task<void> add_prepared_sql(std::string plan_id, PreparedSql plan);
  runtime::Task<std::size_t> prepared_sql_count();

  // --- Object tree, editor schemas and schema-history lookup ---------------
  // The object tree of the profile's live session, whatever its engine
  // (core/connections/object_tree.cpp).
  runtime::Task<Result<contracts::PostgresCatalog>> list_postgres_tables(std::string profile_id, bool refresh);
  // The user schemas of the profile's PostgreSQL session and the server's
  // default among them (core/connections/editor_schemas.cpp).
  runtime::Task<Result<contracts::catalog::PostgresEditorSchemas>> list_postgres_editor_schemas(
      std::string profile_id);
  // The registered session a schema-history read uses: SQLite, MySQL/MariaDB,
  // SQL Server, then PostgreSQL (refused when its connection is lost); never
  // opens one (core/schema_history/engine.cpp).
  runtime::Task<Result<HistorySession>> history_session(std::string profile_id);
  // --- end of object tree ----------------------------------------------------
  // --- Starting SQL runs (start_sql_query and its run task) ---------------------
  using TransactionStates = Guarded<std::map<TransactionKey, contracts::SqlTransactionStatus>>;
  using UnconfirmedTransactions = Guarded<std::set<TransactionKey>>;
  using RunningJobs = Guarded<std::map<std::string, std::shared_ptr<ActiveSqlJob>>>;
  // The profile id of a kept plan; the plan stays in the map.
  runtime::Task<std::optional<std::string>> prepared_sql_profile(std::string plan_id);
  // Takes the plan out of the map: a plan is used at most once, so of two
  // starts racing for it exactly one gets it.
  runtime::Task<std::optional<PreparedSql>> take_prepared_sql(std::string plan_id);
  // The editor's session as the registry holds it, without any check.
  runtime::Task<std::optional<EditorSession>> registered_editor_session(EditorKey key);
  // The shared maps a run task keeps until it ends.
  std::shared_ptr<TransactionStates> transaction_states_handle() const { return transaction_states_; }
  std::shared_ptr<UnconfirmedTransactions> unconfirmed_transactions_handle() const { return lost_transactions_; }
  std::shared_ptr<RunningJobs> running_jobs_handle() const { return running_jobs_; }

  // --- Preparing SQL runs --------------------------------------------------------
  // The transaction status recorded for an editor connection (editor id,
  // session generation), if any; the map's lock is held only for the read.
  runtime::Task<std::optional<contracts::SqlTransactionStatus>> recorded_transaction_status(TransactionKey key);

  // --- SQL run controls: cancel and batch acknowledgement (sql_run_controls.cpp)
  // The job registered under `job_id`, or null. The map's lock is held for
  // the lookup only.
  runtime::Task<std::shared_ptr<ActiveSqlJob>> find_running_job(std::string job_id);
  // Stops the job of that id and generation: moves it to cancelling, fires
  // its token and closes its acknowledgement window (once). "running" is
  // whether the job exists for that generation and had not ended.
  runtime::Task<contracts::CancelSqlResult> cancel_sql(contracts::CancelSqlRequest request);
  // Gives back the permit of one pending batch of the job of that id and
  // generation; an unknown job, another generation, a closed window or a
  // sequence that is not pending change nothing.
  runtime::Task<void> acknowledge_sql_query_batch(contracts::AckSqlQueryBatchRequest request);
  // --- Editor catalogs (SQLite completion, SQL Server editor database) ---
  // The registered session of an editor as the map holds it, without the
  // eviction and release checks of existing_editor_session.
  runtime::Task<std::optional<EditorSession>> peek_editor_session(EditorKey key);
  // Whether a registered SQL job runs on an editor session of `generation`.
  runtime::Task<bool> has_running_job_on_generation(std::string generation);
  // The object-search snapshot of a profile whose live session is SQLite,
  // MySQL/MariaDB or SQL Server (core/engine_catalog/dispatch.cpp); none when
  // it has no such session (the caller goes on as PostgreSQL).
  runtime::Task<Result<std::optional<contracts::PostgresCatalogIndexSnapshot>>> engine_catalog_index(
      std::string profile_id);
  // --- end editor catalogs ---
  // --- Editor completion (core/connections/postgres_completion.cpp) ---
  // The completion names of the profile's live session: MySQL/MariaDB, then
  // SQL Server, then PostgreSQL, the first registry with a session answers.
  // A MySQL/MariaDB or SQL Server read is discarded when the profile's
  // registered session changed meanwhile; the PostgreSQL read has no such
  // check (the reply carries its generation).
  runtime::Task<Result<contracts::PostgresCompletionSnapshot>> list_postgres_completion(std::string profile_id);
  // Succeeds when the profile's registered MySQL/MariaDB session has exactly
  // this generation; else "This database session is no longer available.".
  runtime::Task<Status<>> ensure_mysql_generation(std::string profile_id, std::string generation);
  // --- end of editor completion ---
  // --- Table previews and row counts ---------------------------------------------
  // One page of the profile's table from the first engine that has a
  // registered session (DuckDB, SQLite, MySQL/MariaDB, SQL Server,
  // PostgreSQL), under that session's preview locks and the preview time
  // limit; the page is kept only when the same session is still registered
  // (core/connections/table_preview_dispatch.cpp).
  runtime::Task<Result<contracts::PostgresTablePreview>> preview_table_page(TablePreviewRequest request);
  // The filtered row count on the first engine that has a session (SQLite,
  // MySQL/MariaDB, SQL Server, PostgreSQL); a count that runs out of time
  // answers no count and "timedOut" (core/connections/table_row_counts.cpp).
  runtime::Task<Result<TableRowCount>> count_table_rows(std::string profile_id, std::string schema, std::string table,
                                                        std::string filter_text);
  // --- end of table previews and row counts ---------------------------------------
  // --- Row-version watch and watch probe (core/connections/row_watch.cpp) ------------
  // Neither connects: the session is looked up (SQLite, MySQL/MariaDB, SQL
  // Server, PostgreSQL) and a profile without one fails as
  // current_postgres_session does.
  // The current versions of the watched PostgreSQL rows; other engines
  // answer an empty list.
  runtime::Task<Result<WatchRowVersions>> watch_row_versions(std::string profile_id, std::string schema,
                                                             std::string table,
                                                             std::vector<contracts::TableRowIdentity> keys);
  // The engine's change token (none for SQL Server or when it cannot be read).
  runtime::Task<Result<WatchProbe>> watch_probe(std::string profile_id);
  // --- end of row-version watch ---------------------------------------------------------
  // --- Grid edits (core/connections/table_edits_apply.cpp) ---------------------
  // Checks the change set against the saved profile (same profile, not
  // locked, at least one change, a generation, the validation rules), finds
  // the profile's live session (PostgreSQL, MySQL/MariaDB, SQLite, SQL
  // Server in that order) and hands the change set to its engine. The
  // capture slot keeps whatever the engine left in it.
  runtime::Task<Result<contracts::TableEditOutcome, contracts::TableEditFailure>> apply_table_edits_journaled(
      const contracts::ApplyTableEditsRequest& request, std::shared_ptr<const profiles::SavedProfile> profile,
      std::optional<capture_grid::Capture>& capture);
  // --- end of grid edits -----------------------------------------------------------
  // --- SQL Server editor completion and database list ---
  // (core/connections/sqlserver_completion.cpp) The profile's SQL Server
  // catalog session (none: "This database session is no longer
  // available."), its read, then the generation check, which turns a result
  // of a session replaced meanwhile into the same failure.
  runtime::Task<Result<contracts::SqlServerEditorCompletion>> list_sqlserver_editor_completion(
      std::shared_ptr<const profiles::SavedProfile> profile, std::optional<std::string> database);
  runtime::Task<Result<contracts::SqlServerEditorDatabases>> list_sqlserver_editor_databases(
      std::shared_ptr<const profiles::SavedProfile> profile);
  // --- end SQL Server editor completion and database list ---

 private:
  // Whether a SQL job is registered ("Finish or cancel running SQL ...").
  runtime::Task<Status<>> check_no_running_jobs();
  // Under the reservation's exclusive hold: whether anything still runs.
  runtime::Task<Status<>> check_nothing_running();
  runtime::Task<std::shared_ptr<runtime::AsyncMutex>> connect_lock(std::string profile_id);
  // Cancels the jobs one by one and closes the acknowledgement window of
  // each that moved.
  static runtime::Task<void> cancel_jobs(std::vector<std::shared_ptr<ActiveSqlJob>> jobs);

  std::unique_ptr<shutdown::ShutdownState> shutdown_;
  Guarded<std::set<std::string>> released_editors_;
  Guarded<std::map<EditorKey, std::string>> lost_editor_notices_;
  Guarded<std::map<std::string, std::shared_ptr<LiveSession>>> postgres_sessions_;
  Guarded<std::map<std::string, std::shared_ptr<LiveMysqlSession>>> mysql_sessions_;
  Guarded<std::map<std::string, std::shared_ptr<LiveSqliteSession>>> sqlite_sessions_;
  Guarded<std::map<std::string, std::shared_ptr<LiveSqlServerSession>>> sqlserver_sessions_;
  Guarded<std::map<std::string, std::shared_ptr<LiveDuckdbSession>>> duckdb_sessions_;
  Guarded<std::map<EditorKey, EditorSession>> editor_sessions_;
  Guarded<std::map<std::string, PreparedSql>> prepared_sql_;
  std::shared_ptr<Guarded<std::map<std::string, std::shared_ptr<ActiveSqlJob>>>> running_jobs_;
  std::shared_ptr<Guarded<std::map<TransactionKey, contracts::SqlTransactionStatus>>> transaction_states_;
  std::shared_ptr<Guarded<std::set<TransactionKey>>> lost_transactions_;
  Guarded<std::map<std::string, std::shared_ptr<PlanCaptureHandle>>> plan_captures_;
  Guarded<std::map<std::string, runtime::CancellationToken>> plan_cancellations_;
  Guarded<std::map<std::string, std::shared_ptr<runtime::AsyncMutex>>> profile_locks_;
  Guarded<std::map<EditorKey, std::shared_ptr<runtime::AsyncMutex>>> editor_locks_;
  Guarded<std::map<std::string, std::uint64_t>> profile_resets_;
  mutable std::mutex sample_mutex_;
  std::optional<std::filesystem::path> sample_database_path_;
  ActivityRecord activity_;
  Guarded<std::map<std::string, std::shared_ptr<runtime::AsyncMutex>>> history_capture_locks_;

  EngineOpeners openers_;
};

// "This database session is no longer available."
CommandError session_not_found();

}  // namespace orvane::connections
