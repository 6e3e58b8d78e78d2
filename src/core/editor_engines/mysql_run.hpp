// The MySQL/MariaDB editor run: the connection a run needs of the driver,
// the side control connection that sends KILL QUERY, the statement loop and
// the branch of MysqlSqlSession::execute.
//
// The driver (MariaDB Connector/C) implements MysqlEditorConnection and the
// control's connection. The loop here is the least form the driver's own
// streaming loop replaces: each statement is read whole, then sent in
// batches.
//
// Control connection:
//   CLOSED --warm()--> OPENING --opened--> OPEN --last run ended--> CLOSED
//                         \--failed--> CLOSED (the next warm() tries again)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/editor_session.hpp"
#include "core/connections/mysql_open.hpp"
#include "core/editor_engines/engine_run.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/sql_parameters/bind_mysql.hpp"

namespace orvane::editor_engines {

using connections::mysql::MysqlDriverError;

// The rows of one statement as the driver read them.
struct MysqlStatementRows {
  std::vector<contracts::SqlColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // none: NULL
  std::uint64_t affected_rows = 0;
};

// The editor's connection as a run uses it.
class MysqlEditorConnection : public connections::EditorConnection, public sql_parameters::MysqlCommandConnection {
 public:
  // The server's id of this connection's thread (the KILL QUERY target).
  virtual std::uint64_t thread_id() const = 0;
  // Runs one statement and reads its rows, if any.
  virtual runtime::Task<Result<MysqlStatementRows, MysqlDriverError>> query(std::string sql) = 0;
  // The server status flags of the last reply.
  virtual std::uint16_t server_status() const = 0;
};

// The side connection that reaches the server while the editor's own
// connection is busy.
class MysqlControlConnection {
 public:
  virtual ~MysqlControlConnection() = default;
  virtual runtime::Task<Status<MysqlDriverError>> execute_text(std::string sql) = 0;
  virtual void close() = 0;
};

class MysqlControl : public std::enable_shared_from_this<MysqlControl> {
 public:
  using Opener = std::function<runtime::Task<Result<std::shared_ptr<MysqlControlConnection>, MysqlDriverError>>()>;
  explicit MysqlControl(Opener opener) : opener_(std::move(opener)) {}

  // Starts opening the connection in the background unless it is open or
  // being opened.
  void warm();
  // A run in progress keeps the connection; the last one to end closes it.
  void begin_run();
  void end_run();
  std::uint32_t runs_in_progress() const { return runs_.load(); }
  bool is_open();

  // The open connection, opening it now when warm() has not.
  runtime::Task<Result<std::shared_ptr<MysqlControlConnection>, MysqlDriverError>> connection();

 private:
  static runtime::Task<void> open_in_background(std::shared_ptr<MysqlControl> control);

  Opener opener_;
  std::atomic<std::uint32_t> runs_{0};
  std::atomic<bool> opening_{false};
  runtime::AsyncMutex lock_;  // held while opening
  std::mutex state_mutex_;
  std::shared_ptr<MysqlControlConnection> open_;  // under state_mutex_
};

// Sends "KILL QUERY {thread_id}" over the control connection.
runtime::Task<Status<MysqlDriverError>> kill_query_via(std::shared_ptr<MysqlControl> control, std::uint64_t thread_id);

namespace mysql_sql {

inline constexpr std::string_view kCancelled = "Query cancelled.";
inline constexpr std::string_view kOutputLost =
    "Query output could not reach the editor. The connection was discarded; verify any write outcome before "
    "reconnecting.";

connections::ExecutionError failed(std::string message, bool cancelled = false);
connections::ExecutionError cancelled();

// One batch (see publish_batch); empty when delivered, else the cancelled
// failure or kOutputLost with the connection marked unusable.
runtime::Task<std::optional<connections::ExecutionError>> publish(std::shared_ptr<connections::ActiveSqlJob> job,
                                                                  std::shared_ptr<RunOutput> output,
                                                                  contracts::SqlQueryBatchEvent event,
                                                                  std::uint64_t* batch_counter);

// Runs the plan's statements on the editor connection, binding the values
// of statements with placeholders first (sql_parameters::bind_mysql). Stops
// before a statement once the job's token is cancelled or its statement
// deadline has passed.
runtime::Task<EngineOutcome> run(std::shared_ptr<MysqlEditorConnection> connection, connections::PreparedSql plan,
                                 std::shared_ptr<connections::ActiveSqlJob> job, std::shared_ptr<RunOutput> output,
                                 std::string job_id);

// Whether the editor's transaction state is still known after a failed
// statement: the server still reports its status flags, unless the
// statement ended the session's transaction handling itself (its first
// keyword is one of the transaction words).
bool expect_error_status(std::uint16_t server_status, std::string_view statement_text);

// The failed statement (the one after the last result) as "failed" with
// `message`, the later ones skipped.
void name_failed_statement(std::vector<contracts::SqlStatementResult>& results,
                           const std::vector<PreparedSqlInternalStatement>& statements, std::string message);
// After a statement stopped at the deadline: `stopped_failed` when the
// stopped statement itself failed (it is then named with `timeout_message`);
// the statement after it is reported "skipped" with kNotRunAfterTimeout,
// the rest skipped.
void name_timed_out_statement(std::vector<contracts::SqlStatementResult>& results,
                              const std::vector<PreparedSqlInternalStatement>& statements, bool stopped_failed,
                              const std::string& timeout_message);

// Whether the statement, after leading white space and in any ASCII case,
// begins with SET or EXECUTE (it may change the session's sql_mode).
bool may_change_sql_mode(std::string_view statement_text);

// The branch of MysqlSqlSession::execute over a run output.
runtime::Task<connections::SqlRunOutcome> execute(connections::MysqlSqlSession& session,
                                                  connections::PreparedSql plan,
                                                  std::shared_ptr<connections::ActiveSqlJob> job,
                                                  std::shared_ptr<RunOutput> output, std::string job_id);

// How long a cancel may take to be confirmed.
inline constexpr std::chrono::seconds kCancelConfirmation{10};

}  // namespace mysql_sql
}  // namespace orvane::editor_engines
