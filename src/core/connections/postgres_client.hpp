// What the connection manager needs of a PostgreSQL connection, as a small
// interface: the wire-protocol client implements it, tests give fakes.
//
//   PostgresClient             one opened connection: is it closed, run a
//                              simple-protocol batch, run a query with typed
//                              parameters (int4, text) answering text rows
//   ConnectionTask             the handle of the task that drives the
//                              connection; destroying it (or abort()) ends
//                              the connection and its SSH tunnel
//   PreparedPostgresConnection an opened, validated connection with the
//                              backend identity read at validation
//
// No time limit lives here: callers bound a query with the runtime's timer
// (runtime::with_time_limit), and a query they abandon is the client's to
// cancel and drain before the connection serves anyone else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/connections/connection_summary.hpp"
#include "core/connections/postgres_cancel.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::postgres_wire {
class ConnectionHalf;
}
namespace orvane::sql_run_feedback {
class PostgresNotices;
}

namespace orvane::connections {

class LiveSession;

// Keeps an SSH tunnel open while a connection runs through it; dropped
// after the connection's task has been aborted.
using TunnelHold = std::shared_ptr<void>;

// One parameter of a query with typed parameters: int4, text or (for the
// catalog index's queries) bool.
using PostgresParam = std::variant<std::int32_t, std::string, bool>;
// One row: each column as text, or none for NULL.
using PostgresRow = std::vector<std::optional<std::string>>;

// A type the server reported for a parameter: its oid, and its schema and
// name as pg_type and pg_namespace hold them (arrays by their own name, e.g.
// "_int4").
struct PostgresType {
  std::uint32_t oid = 0;
  std::string schema;
  std::string name;
};

// The transaction status the server reports with each ReadyForQuery.
enum class ServerTransactionStatus : std::uint8_t {
  idle,            // 'I'
  in_transaction,  // 'T'
  failed,          // 'E'
};

class PostgresClient {
 public:
  virtual ~PostgresClient() = default;

  // Whether the connection has ended (by either side); never waits.
  virtual bool is_closed() const = 0;
  // Runs the text as one simple-protocol query; rows are discarded.
  virtual runtime::Task<Status<>> simple_batch(std::string sql) = 0;
  // Runs one statement with typed parameters; the rows as text.
  virtual runtime::Task<Result<std::vector<PostgresRow>>> query(std::string sql,
                                                                std::vector<PostgresParam> params) = 0;
  // Prepares `sql` (an unnamed statement, never executed) and answers the
  // types the server inferred for $1, $2, ... in order.
  virtual runtime::Task<Result<std::vector<PostgresType>>> parameter_types(std::string sql);
};

// Owns the task that drives one connection. Move-only; destroying it, or
// abort(), ends that task once (the socket and an SSH tunnel close with it).
// Destruction drops, in this order: the driver task (aborted), the SSH
// tunnel, the task's handle to the notice buffer.
class ConnectionTask {
 public:
  ConnectionTask() = default;
  explicit ConnectionTask(std::function<void()> abort) : abort_(std::move(abort)) {}

  // Starts the driver task of a freshly opened connection on the shared
  // runtime with a new notice buffer: server notices are pushed into it as
  // text, notifications are dropped, and when the connection ends the task
  // ends quietly (the client then reports itself closed). The tunnel, when
  // given, stays open as long as the task exists.
  static ConnectionTask spawn(postgres_wire::ConnectionHalf half, TunnelHold tunnel = nullptr);

  // The connection's notice buffer (null for a task made without spawn).
  const std::shared_ptr<sql_run_feedback::PostgresNotices>& notices() const { return notices_; }
  ConnectionTask(ConnectionTask&& other) noexcept;
  ConnectionTask& operator=(ConnectionTask&& other) noexcept;
  ConnectionTask(const ConnectionTask&) = delete;
  ConnectionTask& operator=(const ConnectionTask&) = delete;
  ~ConnectionTask() {
    abort();
    tunnel_.reset();
    notices_.reset();
  }

  // Ends the connection's task; later calls do nothing. Thread-safe.
  void abort();

 private:
  std::mutex mutex_;
  std::function<void()> abort_;
  TunnelHold tunnel_;
  std::shared_ptr<sql_run_feedback::PostgresNotices> notices_;
};

struct PreparedPostgresConnection {
  std::shared_ptr<PostgresClient> client;
  ConnectionTask task;
  // The backend of this connection: pg_backend_pid() and its
  // pg_stat_activity.backend_start as text.
  std::int32_t backend_pid = 0;
  std::string backend_start;
  ConnectionSummary summary;
  // The cancel handle; absent for a connection through an SSH tunnel.
  std::optional<PostgresCancel> cancel;

  // The registered form of this connection for a profile: a new generation,
  // no side connection, revision 0, both applied settings empty. Never fails.
  std::shared_ptr<LiveSession> into_live_session(std::string profile_id) &&;
};

}  // namespace orvane::connections
