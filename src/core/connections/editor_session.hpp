// EditorSession: the database session of one SQL editor, separate from the
// profile's catalog session, so the editor's transaction, settings and
// running statement never disturb pages or other editors.
//
// Five alternatives, each a shared pointer so that a running statement, the
// registry and a release can hold the same session at once:
//
//   PostgreSQL  LiveSession (editor connection + read-only companion)
//   MySQL       MysqlSqlSession     one connection in an async lock
//   SQLite      SqliteSqlSession    the SQLite connection in an async lock
//   SQL Server  SqlServerSqlSession one TDS connection in an async lock
//   DuckDB      DuckdbSqlSession    never built (opening one is refused)
//
// A connection slot is empty once its connection was taken out and closed;
// a session is never reopened in place, the registry replaces it.
//
//   OPEN --release--> RELEASED (slot empty / client aborted: reports lost)
//
// The SQLite session is complete here. The MySQL and SQL Server sessions
// keep their driver's connection behind the EditorConnection interface,
// which those drivers implement.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/completion.hpp"
#include "contracts/sql_transactions.hpp"
#include "core/connections/live_session.hpp"
#include "core/result.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/task.hpp"
#include "core/sqlite/connection.hpp"
#include "core/connections/sql_stream_error.hpp"

namespace orvane::mysql_sql {
class MysqlControl;
}

namespace orvane::connections {

class ActiveSqlJob;
class SqlRunEvents;
struct PreparedSql;

// "A SQL editor has an open or unconfirmed transaction. ..."
CommandError editor_transaction_open();
// The running-query refusals of a SQLite editor and of any other editor.
CommandError sqlite_editor_running();
CommandError sql_editor_running();
// The running-query refusal naming the editor's engine ("A PostgreSQL
// editor is still running. ..."); the SQLite text for "sqlite", the
// engine-neutral one for an identifier without a label.
CommandError editor_running(std::string_view engine);

// How one transaction statement on a driver connection ended.
struct TransactionStatementOutcome {
  enum class Kind {
    done,          // the server accepted it
    server_error,  // the server refused it; `message` is the server's text
    lost,          // the connection failed: it cannot be used again
  };
  Kind kind = Kind::done;
  std::string message;
};

// A MySQL/MariaDB or SQL Server editor connection, as its driver gives it.
class EditorConnection {
 public:
  virtual ~EditorConnection() = default;
  // The transaction status (MySQL reads it from the server, SQL Server
  // answers its cached or observed status).
  virtual runtime::Task<Result<contracts::SqlTransactionStatus>> transaction_status() = 0;
  // Runs one manual transaction statement ("BEGIN", "COMMIT TRANSACTION",
  // ...). The driver classifies the outcome; a driver that cannot run
  // statements yet answers a server-style refusal, so nothing is assumed.
  virtual runtime::Task<TransactionStatementOutcome> run_transaction_statement(std::string sql);
  // Closes the connection; errors are not reported.
  virtual void close() = 0;
};

// The session shape MySQL and SQL Server editors share.
class LockedEditorSession {
 public:
  LockedEditorSession(std::string profile_id, std::string generation, std::unique_ptr<EditorConnection> connection,
                      bool read_only = false)
      : profile_id_(std::move(profile_id)),
        generation_(std::move(generation)),
        read_only_(read_only),
        connection_(std::move(connection)) {}
  virtual ~LockedEditorSession();

  const std::string& profile_id() const { return profile_id_; }
  const std::string& generation() const { return generation_; }

  // The editor's transaction snapshot. Never waits for a running statement:
  // a held connection lock is refused as a running editor, an empty slot
  // reads as "disconnected"; a driver error is passed on.
  virtual runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> transaction_state(std::string editor_id);
  // Waits for the lock, takes the connection out and closes it.
  runtime::Task<void> release();
  // The lock is free and the slot is empty; a held lock counts as present.
  bool is_connection_lost();
  runtime::Task<void> wait_idle();

  bool read_only() const { return read_only_; }

  // One manual transaction control (see editor_transaction_control.cpp):
  // refused at once while a statement holds the connection lock; the
  // revision and status checks, the read-only and empty-slot refusals, then
  // the statement within 10 seconds; a lost connection or the time limit
  // drops the connection. `engine` words the busy refusal.
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> control_transaction(
      contracts::SqlTransactionAction action, std::uint64_t expected_revision, std::string editor_id,
      std::string engine);

  // Held while a statement uses the connection; guards `connection`.
  runtime::AsyncMutex connection_lock;
  // Only touched while holding connection_lock. Shared, so a statement
  // abandoned at its time limit keeps the object alive until it returns.
  std::shared_ptr<EditorConnection>& connection() { return connection_; }
  std::atomic<std::uint64_t> transaction_revision{0};

 protected:
  // The statement this engine sends for `action`.
  virtual std::string transaction_statement(contracts::SqlTransactionAction action) const;
  // The engine a busy refusal names; empty for MySQL/MariaDB, whose session
  // does not know which of the two it talks to.
  virtual std::string_view busy_engine() const { return {}; }

 private:
  const std::string profile_id_;
  const std::string generation_;
  const bool read_only_;
  std::shared_ptr<EditorConnection> connection_;
};

// What a MySQL/MariaDB session assumes about its transaction while the
// connection's last reply carries no status flags (after a failed
// statement); "uncertain" when the session opens. Shared with the run loop,
// which may outlive a run whose cancel could not be confirmed.
class MysqlExpectedStatus {
 public:
  contracts::SqlTransactionStatus get() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void set(contracts::SqlTransactionStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }

 private:
  mutable std::mutex mutex_;
  contracts::SqlTransactionStatus status_ = contracts::SqlTransactionStatus::uncertain;
};

// One MySQL/MariaDB editor's session (core/mysql_sql/session.cpp): its
// connection, the sql_mode its scripts split under, the transaction state
// it assumes, its runs and the profile's control holder.
class MysqlSqlSession : public LockedEditorSession {
 public:
  using LockedEditorSession::LockedEditorSession;

  // The MySQL/MariaDB run branch: runs the plan on this editor's connection
  // (engine_run_branches.cpp).
  runtime::Task<SqlRunOutcome> execute(PreparedSql plan, std::shared_ptr<ActiveSqlJob> job, SqlRunEvents& events,
                                       std::string job_id);

  // The snapshot: "disconnected" without a connection, else from the last
  // reply's status flags, else the expected status; an "uncertain" one is
  // settled with "DO 0" (3 s; a failure other than the server's refusal, or
  // the time limit, drops the connection). Refuses a busy editor at once.
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> transaction_state(std::string editor_id) override;

  // Waits for the connection; connection_session_not_found "This database
  // session is no longer available." without one, else the current sql_mode.
  runtime::Task<Result<std::string>> sql_mode();
  // The rows a statement with parameters gives on the editor connection;
  // empty on any failure or without a connection.
  runtime::Task<std::vector<std::vector<std::optional<std::string>>>> catalog_rows(
      std::string sql, std::vector<std::optional<std::string>> params);

  // The side connection that sends KILL QUERY; set by the opener.
  std::shared_ptr<mysql_sql::MysqlControl> control;
  const std::shared_ptr<MysqlExpectedStatus> expected_status = std::make_shared<MysqlExpectedStatus>();
  std::atomic<std::uint32_t> runs_in_progress{0};
  // The session's sql_mode as last read; none when it is not known (plans
  // then count as prepared on an expired connection).
  std::optional<std::string> current_sql_mode() const;
  void set_current_sql_mode(std::string mode);
  void forget_sql_mode();

 private:
  mutable std::mutex sql_mode_mutex_;
  std::optional<std::string> sql_mode_;
};

class SqlServerSqlSession : public LockedEditorSession {
 public:
  using LockedEditorSession::LockedEditorSession;

  // The SQL Server run branch (engine_run_branches.cpp).
  runtime::Task<SqlRunOutcome> execute(PreparedSql plan, std::shared_ptr<ActiveSqlJob> job, SqlRunEvents& events,
                                       std::string job_id);

  // --- SQL runs (editor_engines/sqlserver_run.cpp) ---
  std::atomic<std::uint32_t> runs_in_progress{0};
  // The transaction status and database the session last saw.
  contracts::SqlTransactionStatus cached_status() const;
  void set_status(contracts::SqlTransactionStatus status);
  std::optional<std::string> current_database() const;
  void set_database(std::string name);

 private:
  mutable std::mutex run_state_mutex_;
  contracts::SqlTransactionStatus status_ = contracts::SqlTransactionStatus::idle;
  std::optional<std::string> database_;
  // --- end of SQL runs ---

 public:

 protected:
  std::string transaction_statement(contracts::SqlTransactionAction action) const override;
  std::string_view busy_engine() const override { return "sqlserver"; }

 private:
  // Current database (see current_database()).
  mutable std::mutex database_mutex_;
  std::optional<std::string> current_database_;
};

// The last transaction outcome a SQLite editor observed: its message,
// resolution and a revision raised by each recorded outcome (saturating at
// the maximum). Manual controls record a resolution; runs record none (and
// no message after a successful run). SQLite reports no transaction
// changes of its own, so this record is what a control's expected revision
// is checked against.
class TransactionObservation {
 public:
  struct Recorded {
    std::optional<std::string> message;
    std::uint64_t revision = 0;
    std::optional<contracts::SqlTransactionResolution> resolution;
  };

  void record(std::optional<contracts::SqlTransactionResolution> resolution, std::optional<std::string> message);
  Recorded read() const;

 private:
  mutable std::mutex mutex_;
  Recorded recorded_;
};

class SqliteSqlSession {
 public:
  struct Slot {
    runtime::AsyncMutex lock;
    std::optional<sqlite::Connection> connection;  // guarded by lock
  };

  SqliteSqlSession(std::string profile_id, std::string generation, sqlite::Connection connection,
                   bool read_only = false);
  ~SqliteSqlSession();

  const std::string& profile_id() const { return profile_id_; }
  const std::string& generation() const { return generation_; }
  const std::shared_ptr<Slot>& slot() const { return slot_; }
  const std::shared_ptr<TransactionObservation>& observation() const { return observation_; }
  bool read_only() const { return read_only_; }
  contracts::SqlTransactionIdentity identity(std::string editor_id) const;

  // The editor's snapshot without waiting: a held lock refuses as running;
  // "idle"/"inTransaction" from the autocommit flag, "uncertain" without a
  // connection; the observation's revision, resolution and message.
  Result<contracts::SqlEditorTransactionSnapshot> transaction_state(std::string editor_id) const;

  // One manual BEGIN, COMMIT or ROLLBACK: refused at once while the
  // connection is in use, on a stale revision, without a connection, on a
  // read-only session (except rollback) and when the autocommit flag does
  // not fit the action; otherwise run on the blocking pool, holding the
  // connection lock until the statement is done.
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> control_transaction(
      contracts::SqlTransactionAction action, std::uint64_t expected_revision, std::string editor_id);

  // Never waits: a held lock refuses as running, an empty slot allows, a
  // connection outside autocommit refuses with the transaction text.
  Status<> check_can_release() const;
  runtime::Task<void> release();
  runtime::Task<void> wait_idle();

  // The SQLite run branch (engine_run_branches.cpp).
  runtime::Task<SqlRunOutcome> execute(PreparedSql plan, std::shared_ptr<ActiveSqlJob> job, SqlRunEvents& events,
                                       std::string job_id);

  // The compile check of a plan's first statement (core/sqlite_sql/
  // compile_check.cpp), compiled (never run) on this editor's connection.
  // Skipped (passes) when a run holds the connection or the connection is
  // gone; passes on a busy or locked database. Fails with connection_locked
  // when a read-only editor refuses a statement that needs write rights,
  // else sql_statement_invalid with SQLite's message placed in `script`
  // ("... (line L, column C)") or the editor's restriction text.
  runtime::Task<Status<>> check_statement_compiles(std::string statement, std::string script,
                                                   std::uint64_t start_offset) const;

  // --- Editor completion (core/sqlite_completion/session_completion.cpp) ---
  // The blocking part of the editor's completion read, on the connection
  // whose lock the caller holds: sql_transaction_disconnected for an empty
  // slot; otherwise a read-only authorizer and a 0.5 s progress deadline for
  // the read, both taken off again afterwards (the editor keeps none at
  // rest), and the relations of the main and temp schemas.
  static Result<contracts::SqliteEditorCompletionSnapshot> completion(std::optional<sqlite::Connection>& connection,
                                                                      contracts::SqlTransactionIdentity identity,
                                                                      bool locked);
  // --- end editor completion ---

 private:
  const std::string profile_id_;
  const std::string generation_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<TransactionObservation> observation_ = std::make_shared<TransactionObservation>();
  const bool read_only_;
};

// Never constructed in this version.
class DuckdbSqlSession {};

class EditorSession {
 public:
  using Alternatives = std::variant<std::shared_ptr<LiveSession>, std::shared_ptr<MysqlSqlSession>,
                                    std::shared_ptr<SqliteSqlSession>, std::shared_ptr<SqlServerSqlSession>,
                                    std::shared_ptr<DuckdbSqlSession>>;

  EditorSession(Alternatives session) : session_(std::move(session)) {}  // NOLINT: implicit by design

  const Alternatives& alternatives() const { return session_; }
  std::shared_ptr<LiveSession> postgres() const;
  std::shared_ptr<SqliteSqlSession> sqlite() const;

  // The engine of the session ("postgresql", "sqlite", "sqlserver",
  // "duckdb"); empty for a MySQL/MariaDB session, which does not know which
  // of the two it talks to.
  std::string_view engine() const;
  // The profile this session belongs to and the generation of its own
  // connection.
  const std::string& profile_id() const;
  const std::string& generation() const;

  // Closes the connection at once; never fails. Does not touch the registry.
  runtime::Task<void> release() const;
  // Whether the editor may be closed or its connection changed now; never
  // waits for a running statement.
  runtime::Task<Status<>> check_can_release() const;
  // True when the connection is known to be gone; never waits.
  bool is_connection_lost() const;
  // The editor's transaction snapshot as its engine reads it, refusing a
  // busy session instead of waiting (see editor_transaction_control.cpp).
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> transaction_state(std::string editor_id) const;
  // Waits until the session's statement lock is free, then lets it go.
  runtime::Task<void> wait_idle() const;

  // Whether two handles hold the same session.
  bool same_as(const EditorSession& other) const;

 private:
  Alternatives session_;
};

}  // namespace orvane::connections
