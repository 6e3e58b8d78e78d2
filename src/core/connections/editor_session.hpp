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

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "contracts/sql_transactions.hpp"
#include "core/connections/live_session.hpp"
#include "core/result.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/task.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::connections {

// "A SQL editor has an open or unconfirmed transaction. ..."
CommandError editor_transaction_open();
// The running-query refusals of a SQLite editor and of any other editor.
CommandError sqlite_editor_running();
CommandError sql_editor_running();

// A MySQL/MariaDB or SQL Server editor connection, as its driver gives it.
class EditorConnection {
 public:
  virtual ~EditorConnection() = default;
  // The transaction status (MySQL reads it from the server, SQL Server
  // answers its cached or observed status).
  virtual runtime::Task<Result<contracts::SqlTransactionStatus>> transaction_status() = 0;
  // Closes the connection; errors are not reported.
  virtual void close() = 0;
};

// The session shape MySQL and SQL Server editors share.
class LockedEditorSession {
 public:
  LockedEditorSession(std::string profile_id, std::string generation, std::unique_ptr<EditorConnection> connection)
      : profile_id_(std::move(profile_id)), generation_(std::move(generation)), connection_(std::move(connection)) {}
  virtual ~LockedEditorSession();

  const std::string& profile_id() const { return profile_id_; }
  const std::string& generation() const { return generation_; }

  // The editor's transaction snapshot. Never waits for a running statement:
  // a held connection lock reads as "uncertain", an empty slot as
  // "disconnected"; a driver error is passed on.
  runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> transaction_state(std::string editor_id);
  // Waits for the lock, takes the connection out and closes it.
  runtime::Task<void> release();
  // The lock is free and the slot is empty; a held lock counts as present.
  bool is_connection_lost();
  runtime::Task<void> wait_idle();

  // Held while a statement uses the connection; guards `connection`.
  runtime::AsyncMutex connection_lock;
  // Only touched while holding connection_lock.
  std::unique_ptr<EditorConnection>& connection() { return connection_; }
  std::atomic<std::uint64_t> transaction_revision{0};

 private:
  const std::string profile_id_;
  const std::string generation_;
  std::unique_ptr<EditorConnection> connection_;
};

class MysqlSqlSession : public LockedEditorSession {
 public:
  using LockedEditorSession::LockedEditorSession;
};

class SqlServerSqlSession : public LockedEditorSession {
 public:
  using LockedEditorSession::LockedEditorSession;
};

class SqliteSqlSession {
 public:
  struct Slot {
    runtime::AsyncMutex lock;
    std::optional<sqlite::Connection> connection;  // guarded by lock
  };

  SqliteSqlSession(std::string profile_id, std::string generation, sqlite::Connection connection);
  ~SqliteSqlSession();

  const std::string& profile_id() const { return profile_id_; }
  const std::string& generation() const { return generation_; }
  const std::shared_ptr<Slot>& slot() const { return slot_; }

  // Never waits: a held lock refuses as running, an empty slot allows, a
  // connection outside autocommit refuses with the transaction text.
  Status<> check_can_release() const;
  runtime::Task<void> release();
  runtime::Task<void> wait_idle();

 private:
  const std::string profile_id_;
  const std::string generation_;
  std::shared_ptr<Slot> slot_;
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
  // Waits until the session's statement lock is free, then lets it go.
  runtime::Task<void> wait_idle() const;

  // Whether two handles hold the same session.
  bool same_as(const EditorSession& other) const;

 private:
  Alternatives session_;
};

}  // namespace orvane::connections
