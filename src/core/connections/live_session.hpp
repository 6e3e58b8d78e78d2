// LiveSession: one registered PostgreSQL session, either the catalog session
// of a saved profile or the editor connection of a PostgreSQL SQL editor.
//
// Held by shared pointer: the registry keeps one reference and every lookup
// hands out another, so replacing or removing an entry never closes a
// session that a task still uses. The connection ends when the last holder
// lets go (the ConnectionTask's destruction) or at once on release().
//
// An editor session also carries a `side_connection`: a second, read-only
// connection to the same server, used only to cancel the editor's statement,
// to read its backend's transaction state and to check whether its open
// transaction wrote anything while the editor connection is busy. Catalog
// sessions have none. It is set before the session is shared and never
// changes afterwards.
//
// The operations on the server (cancel_current_query, observed_transaction)
// are defined in core/server_transactions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/sql_transactions.hpp"
#include "core/connections/object_tree_cache.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/result.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/task.hpp"

// Catalog index: the session's index runtime (core/postgres_catalog/index.hpp).
namespace orvane::postgres_catalog {
class PostgresCatalogRuntime;
}

namespace orvane::connections {

// What was last applied for one session setting (search path, statement
// timeout), so an unchanged setting is not sent again.
struct AppliedSetting {
  // The last non-default SET statement sent; none when nothing was sent yet
  // or the default statement was sent last.
  std::optional<std::string> sql;
  // Whether it was sent while a transaction status was recorded.
  bool sent_in_transaction = false;

  // Records a successful send.
  void sent(std::string_view sent_statement, std::string_view default_statement, bool in_transaction);
};

// An AppliedSetting behind its own plain mutex (never held across a wait).
struct GuardedSetting {
  std::mutex mutex;
  AppliedSetting setting;
};

inline constexpr std::string_view kSearchPathDefault = "SET search_path TO DEFAULT";
inline constexpr std::string_view kStatementTimeoutDefault = "SET statement_timeout TO DEFAULT";

// "SET statement_timeout = N" with N the whole milliseconds clamped to
// 1 ... 2147483647.
std::string statement_timeout_statement(std::chrono::nanoseconds timeout);

class LiveSession {
 public:
  LiveSession(std::string profile_id, std::string generation, PreparedPostgresConnection connection);
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  const std::string& profile_id() const { return profile_id_; }
  const std::string& generation() const { return generation_; }
  const std::string& backend_start() const { return backend_start_; }
  std::int32_t backend_pid() const { return backend_pid_; }
  const std::shared_ptr<PostgresClient>& client() const { return client_; }
  const ConnectionSummary& summary() const { return summary_; }
  // The connection's cancel handle (absent through an SSH tunnel).
  const std::optional<PostgresCancel>& cancel() const { return cancel_; }
  // The connection's server notice buffer (null for connections not
  // started by ConnectionTask::spawn).
  const std::shared_ptr<sql_run_feedback::PostgresNotices>& notices() const { return task_.notices(); }

  // Only before the session is shared (editor sessions, at open).
  void set_side_connection(PreparedPostgresConnection side_connection);
  const PreparedPostgresConnection* side_connection() const { return side_connection_.get(); }

  // True when the client is closed, or a side connection exists and its client is
  // closed. Sends nothing.
  bool is_closed() const;

  // Sends `statement` (or the default statement) as a simple-protocol batch
  // on the session's own client only when it differs from what `record`
  // says was applied, or when the call repeats a flagged setting without
  // the flag. A rejected or failed send is forgotten: the record stays and
  // the next call tries again. Never fails.
  runtime::Task<void> send_setting(GuardedSetting& record, std::optional<std::string> statement,
                                   std::string default_statement, bool in_transaction);

  // The editor settings before a run: nothing while the recorded status is
  // "failedTransaction"; otherwise the search path built from the user's
  // schemas (refused with sql_schema_not_found when `default_schema` is no
  // longer among them) and the statement timeout, each sent only when it
  // changed. A failing schema list or SET is silent.
  runtime::Task<Status<>> apply_editor_settings(std::optional<std::chrono::nanoseconds> statement_timeout,
                                                std::optional<std::string> default_schema,
                                                std::optional<contracts::SqlTransactionStatus> transaction_status);

  // Whether the editor's open transaction has written nothing yet: asked of
  // the server over the side connection within 3 seconds. No side
  // connection, no row, a NULL, an error or the time limit: false.
  runtime::Task<bool> has_written_nothing();

  // Cancels the statement running on this session's backend through the
  // side connection connection. sql_execution_failed without a side connection, when
  // the query fails, or when no backend with this pid and start time was
  // cancelled.
  runtime::Task<Status<>> cancel_current_query();

  // The server-side transaction state of this session's backend, read on
  // the side connection connection within 3 seconds; every failure reads as
  // "uncertain", a closed client as "disconnected". Never fails.
  runtime::Task<contracts::SqlEditorTransactionSnapshot> observed_transaction(std::string editor_id);

  // observed_transaction, but only while no transaction control holds
  // `run_lock`: a held lock is refused at once (never waited for), so a
  // state read cannot queue behind a control waiting for its time limit.
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> transaction_state(std::string editor_id);

  // One manual BEGIN, COMMIT or ROLLBACK on the session's own connection
  // (see editor_transaction_control.cpp): refused at once while another
  // control holds `run_lock`, refused when `expected_revision` is not the
  // observed one or the action does not fit the observed status; otherwise
  // the statement is sent within 10 seconds and the state is read back.
  // After sending it never fails: the outcome is the snapshot's resolution
  // and message.
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> control_transaction(
      contracts::SqlTransactionAction action, std::uint64_t expected_revision, std::string editor_id);

  // After every statement the editor ran: the transaction status of the
  // server's ReadyForQuery. A change raises `transaction_revision`, so SQL
  // that opened a transaction by itself (BEGIN typed in the editor) makes
  // the release check ask the server instead of answering "idle".
  void note_statement_transaction_status(ServerTransactionStatus status);
  // After a manual control: the status read back becomes the one the next
  // statement is compared with, without raising the revision (the control
  // raised it already). "uncertain" and "disconnected" change nothing.
  void note_control_transaction_status(contracts::SqlTransactionStatus status);

  // Catalog index: the session's catalog index, created empty with the
  // session and discarded with it. Never null.
  const std::shared_ptr<postgres_catalog::PostgresCatalogRuntime>& catalog_runtime() const { return catalog_runtime_; }

  // Ends the connection now: aborts its task (a statement in flight fails).
  // Sends nothing; an open transaction ends with the server-side session.
  void release();

  // Held by a transaction control for its whole run, by transaction_state
  // while it reads (one permit), and by an editor run for its whole
  // PostgreSQL branch, so one run at a time uses the connection.
  runtime::AsyncMutex run_lock;
  GuardedSetting applied_search_path;
  GuardedSetting applied_statement_timeout;
  // Counter of the editor's transaction changes: raised by one just before
  // each manual control's statement (and when editor SQL changes the
  // server's transaction status); 0: never any.
  std::atomic<std::uint64_t> transaction_revision{0};

  // --- Table reads and grid edits ---------------------------------------------
  // The three exclusive-use locks of the session's client. Table previews,
  // row counts, row-version watches and change tokens take all three (in
  // this order, through lock_exclusive()); a grid edit takes only the third.
  runtime::AsyncMutex exclusive_first;
  runtime::AsyncMutex exclusive_second;
  runtime::AsyncMutex exclusive_third;

  // All three locks, released in reverse order of taking.
  struct ExclusiveUse {
    runtime::AsyncMutex::Guard first;
    runtime::AsyncMutex::Guard second;
    runtime::AsyncMutex::Guard third;
    ExclusiveUse(runtime::AsyncMutex::Guard a, runtime::AsyncMutex::Guard b, runtime::AsyncMutex::Guard c)
        : first(std::move(a)), second(std::move(b)), third(std::move(c)) {}
    ExclusiveUse(ExclusiveUse&&) noexcept = default;
    ExclusiveUse& operator=(ExclusiveUse&&) = delete;
    ~ExclusiveUse() { release(); }
    void release() {
      third.unlock();
      second.unlock();
      first.unlock();
    }
  };
  runtime::Task<ExclusiveUse> lock_exclusive();
  // --- end of table reads ---------------------------------------------------------

  // --- Object tree ---------------------------------------------------------
  // Serialises the session's whole-catalog reads (object tree, schema
  // diagram, agent lists); taken before any other lock of the session.
  runtime::AsyncMutex catalog_lock;
  // The last object tree read from this session.
  CatalogCache catalog_cache;

 private:
  const std::string profile_id_;
  const std::string generation_;
  const std::string backend_start_;
  const std::int32_t backend_pid_;
  const std::shared_ptr<PostgresClient> client_;
  ConnectionSummary summary_;
  ConnectionTask task_;
  std::optional<PostgresCancel> cancel_;
  std::unique_ptr<PreparedPostgresConnection> side_connection_;
  // The ReadyForQuery status after the latest statement.
  std::atomic<ServerTransactionStatus> last_server_status_{ServerTransactionStatus::idle};
  // Catalog index (see catalog_runtime()).
  std::shared_ptr<postgres_catalog::PostgresCatalogRuntime> catalog_runtime_;

 public:
  // Runs started on this session (raised by the run task; never lowered).
  std::atomic<std::uint64_t> runs_started{0};
};

}  // namespace orvane::connections
