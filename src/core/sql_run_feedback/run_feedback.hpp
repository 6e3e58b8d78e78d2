// Run feedback: the details of a failed statement for each engine, placed in
// the editor by a UTF-16 offset, and the results a failed or abandoned run
// writes for its remaining statements.
//
// Every offset made here counts UTF-16 code units from the start of the
// submitted SQL text (a character above U+FFFF counts two), the unit of the
// statements' start and end offsets. Byte positions are only ever positions
// inside one statement's text. Everything here is a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/sql_run.hpp"
#include "core/postgres_wire/wire_error.hpp"
#include "core/sql_statements/prepared_statement.hpp"
#include "core/sqlite/error.hpp"

namespace orvane::sql_run_feedback {

// The editor offset of byte `position` of a statement whose text is
// `statement_text` and whose first character after its leading trivia is at
// `start_offset`: start_offset plus the UTF-16 units between the end of the
// trivia and `position` (start_offset itself when the position lies within
// the trivia). Empty when the position is past the end of the text or not on
// a character boundary.
std::optional<std::uint64_t> byte_offset(std::string_view statement_text, std::uint64_t start_offset,
                                         std::size_t position);

// The details of a statement's server error. `server_error` is the server's
// ErrorResponse when the failure was one (empty for a lost connection or a
// protocol failure, which give no details). "position" is the server's
// position in the statement (not one inside an internal query such as a
// function body); "offset" is that character's editor offset.
std::optional<contracts::SqlStatementError> postgres_error_details(
    const std::optional<postgres_wire::ServerMessage>& server_error, std::string_view statement_text,
    std::uint64_t start_offset);

// A SQLite failure as the runner saw it.
struct SqliteStatementFailure {
  sqlite::Error error;
  // Set for an input error (one that names a place in the SQL text): the
  // byte offset SQLite reports in the statement, -1 when it gives none.
  std::optional<int> input_offset;
};

// For an input error: SQLite's message and details whose "position" (the
// characters before the offset, plus 1) and "offset" are set when SQLite's
// offset lies within the statement on a character boundary. Empty for
// every other error.
std::optional<std::pair<std::string, contracts::SqlStatementError>> sqlite_input_error(
    const SqliteStatementFailure& failure, std::string_view statement_text, std::uint64_t start_offset);

// The details of a SQL Server error on `line` of the statement (1 for the
// first): "offset" points at the first character of that line that is not a
// blank, tab, carriage return or line feed. Empty for line 0 or a line the
// text does not have.
std::optional<contracts::SqlStatementError> sqlserver_error_details(std::string_view statement_text,
                                                                    std::uint64_t start_offset,
                                                                    std::uint32_t line);

// What a runner hands to record_failure for the statement that failed.
struct StatementFailure {
  std::optional<contracts::SqlStatementError> details;
  std::string message;
  std::vector<std::string> notices;
};

inline constexpr std::string_view kSkippedAfterFailure = "Skipped after a previous statement failed.";

// Completes the results of a run that stopped: the statement after the last
// recorded result gets the failure (status "failed", its message, notices
// and details) or, without one, is "skipped"; every later statement is
// "skipped" with "Skipped after a previous statement failed.". Added results
// have elapsedMs 0, rowsAffected null and no columns, rows or result sets.
// Results already past the statement list add nothing.
void record_failure(std::vector<contracts::SqlStatementResult>& results, std::span<const PreparedSqlInternalStatement> statements,
                    std::optional<StatementFailure> failure);

}  // namespace orvane::sql_run_feedback
