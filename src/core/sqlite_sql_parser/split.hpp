// Cutting SQL text meant for a SQLite database into single statements and
// classifying each one (read-only, data mutation or high risk, with a
// one-sentence reason). Text only: no connection is touched.
//
// Boundaries are SQLite's own: a light scan finds the semicolons outside
// quotes and comments, and sqlite3_complete says whether the text up to one
// is a whole statement, so the semicolons of a trigger body stay inside its
// CREATE TRIGGER.
//
// A statement's text runs from its first significant character up to and
// including its semicolon (or to the end of the text for a last statement
// without one, trailing comments included). Offsets count UTF-16 code units
// of the submitted text; the end is exclusive.
//
// Every function is pure and may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_safety.hpp"
#include "core/result.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::sqlite_sql_parser {

// One word of a statement, upper-cased in ASCII, with the parenthesis depth
// it stood at (0 outside every parenthesis). A lone "=" is a token too, and
// a REPLACE read as a function call is stored as "REPLACE(".
struct WordToken {
  std::string word;
  std::size_t depth = 0;
};

inline constexpr std::string_view kNulMessage =
    "The SQL contains a NUL character (U+0000), which this database cannot read in statement text. Remove it and "
    "run again; it often comes from text pasted out of a binary file.";
inline constexpr std::string_view kIncompleteScript = "Choose a complete SQL statement or script to run.";

// The statements of `sql` in source order; never an empty list. Fails with
// sql_invalid_scope: kNulMessage for a NUL byte anywhere, kIncompleteScript
// for nothing to run, an unclosed quote or block comment, or a last
// statement that is not complete.
Result<std::vector<PreparedSqlInternalStatement>> split(std::string_view sql);

// The safety level and reason of a statement from its word tokens and its
// whole text (the text decides only for the pragmas that read a value
// unless given one).
SqlSafety classify(const std::vector<WordToken>& tokens, std::string_view statement_text);

}  // namespace orvane::sqlite_sql_parser
