// The MySQL/MariaDB editor run: MysqlSqlSession::execute and its statement
// loop.
//
// execute holds the editor connection for the whole run, checks that the
// plan still fits the session, takes a claim on the profile's control
// holder and drives `run` as a task of its own while it watches the job's
// token and statement deadline. When either fires first it sends KILL QUERY
// over the control connection and keeps driving the loop; both must finish
// within 10 seconds, or the editor connection is discarded.
//
// `run` streams: every result set is read row by row, each row converted
// within the display limits and added to one pending batch, which goes out
// at the job's batch size or at about 1 MiB, each batch only after the
// window has a permit for it. No statement's rows are ever held whole.
//
// Per statement:
//   cancelled? deadline flag set? -> stop
//   read-only reapplied (locked profiles; a pure diagnostics read skips it)
//   clock started, placeholders bound, expected failure state recorded
//   sent; result sets read; warnings read; result recorded; clock cleared
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/editor_session.hpp"
#include "core/editor_engines/engine_run.hpp"
#include "core/mysql_sql/control.hpp"
#include "core/mysql_sql/editor_connection.hpp"

namespace orvane::mysql_sql {

inline constexpr std::string_view kCancelled = "Query cancelled.";
inline constexpr std::string_view kOutputLost =
    "Query output could not reach the editor. The connection was discarded; verify any write outcome before "
    "reconnecting.";
inline constexpr std::string_view kConnectionLost =
    "The database connection was lost. Reconnect and verify any write outcome before retrying.";
// A locked profile whose session could not be made read-only again: the
// statement does not run.
inline constexpr std::string_view kReadOnlyNotApplied =
    "Connection is locked, and Orvane could not make the editor session read-only, so the statement did not run.";
inline constexpr std::string_view kNotRunPrefix =
    "Not run: the statement timeout was reached as the statement before this one finished. ";

// How long a cancel may take to be confirmed.
inline constexpr std::chrono::seconds kCancelConfirmation{10};
// A batch is sent once its rows pass this many bytes.
inline constexpr std::uint64_t kBatchBytes = 1024 * 1024;

// ER_QUERY_INTERRUPTED, ER_SYNTAX_ERROR, ER_PARSE_ERROR.
inline constexpr std::uint32_t kQueryInterrupted = 1317;
inline constexpr std::uint32_t kSyntaxError = 1149;
inline constexpr std::uint32_t kParseError = 1064;

connections::ExecutionError failed(std::string message, bool cancelled = false);
// A driver failure: the server's text (cancelled for 1317), or the lost
// connection text with the connection to be discarded.
connections::ExecutionError from(const MysqlDriverError& error);

// What the statement loop needs of the session, shared so that a loop left
// running after an unconfirmed cancel never reaches a destroyed session.
struct RunContext {
  std::shared_ptr<MysqlEditorConnection> connection;
  std::shared_ptr<connections::MysqlExpectedStatus> expected;
  std::shared_ptr<MysqlControl> control;  // may be empty
  bool locked = false;
};

// The statement loop (see the file comment).
runtime::Task<editor_engines::EngineOutcome> run(RunContext context, connections::PreparedSql plan,
                                                 std::shared_ptr<connections::ActiveSqlJob> job,
                                                 std::shared_ptr<editor_engines::RunOutput> output,
                                                 std::string job_id);

// Completes the results of a failed run: the first statement without a
// result failed with `message`, the later ones skipped.
void name_failed_statement(std::vector<contracts::SqlStatementResult>& results,
                           const std::vector<PreparedSqlInternalStatement>& statements, const std::string& message);
// Completes the results of a run that reached its statement deadline: with
// no result, the first statement failed; when the last recorded result is a
// read-only statement's, it becomes failed with the timeout message and the
// rest are skipped; otherwise the results stay and every later statement is
// "Not run: ..." with the timeout message.
void name_timed_out_statement(std::vector<contracts::SqlStatementResult>& results,
                              const std::vector<PreparedSqlInternalStatement>& statements,
                              const std::string& timeout_message);

// Whether the statement, after leading white space and in any ASCII case,
// begins with SET or EXECUTE (it may change the session's sql_mode).
bool may_change_sql_mode(std::string_view statement_text);

// The branch of MysqlSqlSession::execute over a run output.
runtime::Task<connections::SqlRunOutcome> execute(connections::MysqlSqlSession& session,
                                                  connections::PreparedSql plan,
                                                  std::shared_ptr<connections::ActiveSqlJob> job,
                                                  std::shared_ptr<editor_engines::RunOutput> output,
                                                  std::string job_id);

}  // namespace orvane::mysql_sql
