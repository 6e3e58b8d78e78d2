// Splitting PostgreSQL editor text into statements, choosing which of them a
// run covers, and small PostgreSQL text helpers.
//
// Statement boundaries come from the PostgreSQL parser (libpg_query's split);
// when the parser refuses the text they come from the PostgreSQL scanner's
// tokens. Quotes, dollar quotes, comments and escapes are never interpreted
// here. Offsets reported to the editor count UTF-16 code units of the
// submitted text; byte positions are used only inside one statement's text.
//
// Every function is pure and may run on any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_parameters.hpp"
#include "core/result.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane {

// The statements of `sql` in source order, each classified, with a new id
// and no placeholders; never an empty list. Fails with sql_statement_invalid
// (a NUL character; a scan error, with the scanner's message) or
// sql_invalid_scope (nothing but white space, comments and semicolons).
Result<std::vector<PreparedSqlInternalStatement>> split_sql_statements(std::string_view sql);

// The statements a run covers: all of them for selection and script; for
// currentStatement the one at the cursor (or the nearest one ending before
// it, when only blanks and at most one ";" lie between), or none. Fails only
// for currentStatement without a cursor.
Result<std::vector<PreparedSqlInternalStatement>> select_sql_scope(std::string_view sql,
                                                                   std::vector<PreparedSqlInternalStatement> statements,
                                                                   SqlExecutionScope scope,
                                                                   std::optional<std::uint64_t> cursor_offset);

// Bytes of leading white space and comments ("--" to the line end, "/*" to
// the first "*/"); nothing when the text holds nothing else.
std::optional<std::size_t> leading_sql_trivia_len(std::string_view text);

// The name as a PostgreSQL quoted identifier: always quoted, inner double
// quotes doubled.
std::string quote_identifier(std::string_view name);

// Orders names as a user expects: by their full Unicode lower-case form
// (UTF-8 byte order), then by the names themselves.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b);

// Whether a runner may stop a statement early once the row limit is reached:
// a readOnly statement that begins (after blanks and "(") with WITH, TABLE,
// SELECT or VALUES.
bool stops_early_at_row_limit(const PreparedSqlInternalStatement& statement);

// UTF-16 code units of a UTF-8 text; an invalid byte counts as one unit (as
// its replacement character would).
std::uint64_t utf16_length(std::string_view text);

}  // namespace orvane
