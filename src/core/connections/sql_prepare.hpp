// Preparing a SQL run: an editor's text becomes a single-use plan kept by the
// connection manager under a new plan id, and the plan as the window shows
// it. Nothing of the user's SQL is executed here; the only exchanges with
// the server are the editor session's settings and, for PostgreSQL
// parameter types, statement preparation without execution.
//
// The command (commands/sql_prepare.cpp) holds the editor's lifecycle guard
// and reads the saved profile; prepare_sql does the rest, in this order:
// engine check, input check, editor session, engine settings and splitting,
// scope, placeholders, parameter types and list, the COPY refusal, the
// connection lock, the SQLite compile check, confirmation, lock forecasts,
// storing the plan. The first failure ends it and nothing is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/sql_prepare.hpp"
#include "contracts/sql_run.hpp"
#include "core/connections/live_session.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sql_parameters/sql_parameters.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::profiles {
struct SavedProfile;
}

namespace orvane::connections {

class ConnectionManager;

// "Choose a complete SQL statement or script to run." (sql_invalid_scope)
CommandError sql_scope_empty();
// The refusal of COPY ... FROM STDIN and COPY ... TO STDOUT (sql_invalid_scope).
CommandError client_copy_refused();
// "This connection is locked and only read-only SQL can run." (connection_locked)
CommandError locked_connection_refused();

// Whether a PostgreSQL statement copies rows through the client: a COPY
// with no file name that is not a PROGRAM copy (FROM STDIN, TO STDOUT). A
// text the parser rejects is not one.
bool is_client_copy(std::string_view statement);

// "statementTimeoutMs" as a duration: none for absent or 0; a value beyond
// what the duration can hold is kept at its largest value.
std::optional<std::chrono::nanoseconds> statement_timeout_of(std::optional<std::uint64_t> milliseconds);

// The time limit of the server-side prepare that finds parameter types:
// 15 seconds times the connection timeout factor (1 to 4).
std::chrono::nanoseconds parameter_type_limit();

// Server-derived type hints for the placeholders of `statements` (the
// first statement that mentions a key decides its hint). Each statement with
// placeholders is prepared on `session`'s client, never executed; a failed
// prepare contributes nothing. When `limit` passes first, the prepare in
// flight is cancelled on the server and no hints are given at all.
runtime::Task<sql_parameters::TypeHints> postgres_type_hints(std::shared_ptr<LiveSession> session,
                                                             std::vector<PreparedSqlInternalStatement> statements,
                                                             std::chrono::nanoseconds limit);

// Every step after the lifecycle guard and the profile read (see the file
// comment). `type_limit` bounds the parameter-type prepares.
runtime::Task<Result<contracts::PreparedSqlPlan>> prepare_sql(ConnectionManager& manager,
                                                              std::shared_ptr<const profiles::SavedProfile> profile,
                                                              contracts::PrepareSqlRequest request,
                                                              std::chrono::nanoseconds type_limit);

}  // namespace orvane::connections
