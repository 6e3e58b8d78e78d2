// The compile check of a SQLite editor's plan: before a plan is stored, its
// first statement is compiled (never run) on the editor's own connection.
#pragma once

#include <cstdint>
#include <string>

#include "core/connections/editor_session.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::sqlite_sql {

// Skipped (passes) when a run holds the editor's connection or the
// connection is gone; passes on a busy or locked database. Fails with
// connection_locked when a read-only editor refuses a statement that needs
// write rights, else sql_statement_invalid with SQLite's message placed in
// `script` ("... (line L, column C)") or the editor's restriction text.
runtime::Task<Status<>> check_statement_compiles(const connections::SqliteSqlSession& session, std::string statement,
                                                 std::string script, std::uint64_t start_offset);

}  // namespace orvane::sqlite_sql
