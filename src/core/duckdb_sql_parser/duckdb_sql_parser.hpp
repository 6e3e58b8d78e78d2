// The DuckDB statement splitter: cuts a script into statements with DuckDB's
// lexical rules (dollar quotes, escape strings, nested block comments,
// brackets) and classifies each one, marking what Orvane never allows on
// DuckDB (installing or loading extensions, changing the fixed extension and
// file-access settings, explicit transactions).
//
// This version has no DuckDB engine, so `split` (declared in
// engine_splitters.hpp) never hands statements over: a script with
// statements fails with the statement-count text, one without with "Choose a
// complete SQL statement or script to run.". `scan_statements` gives the
// records the scan would hold. Pure; may run on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_safety.hpp"
#include "core/result.hpp"
#include "core/sql_statements/engine_splitters.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::duckdb_sql_parser {

// A word of a statement: ASCII letters upper-cased (other bytes kept), with
// the count of "(", "[" and "{" open where it starts.
struct Token {
  std::string word;
  std::size_t depth = 0;

  friend bool operator==(const Token&, const Token&) = default;
};

// The statements of `sql`, classified, refusals marked (highRisk with the
// refusal as reason); fails only for a NUL byte in the text. May be empty.
Result<std::vector<PreparedSqlInternalStatement>> scan_statements(std::string_view sql);

// Whether a dollar-quoted string starts at the "$" at `dollar`: the position
// just after its closing "$tag$" (the end of the text when it never closes),
// or nothing when no valid tag follows.
std::optional<std::size_t> dollar_quote_end(std::string_view text, std::size_t dollar);

// PRAGMA statements that only read: one known word after PRAGMA at depth 0,
// and no "=" anywhere.
bool is_read_pragma(const std::vector<Token>& tokens, std::string_view statement);

// Whether an EXPLAIN's options are plain: a bare word, or a parenthesised
// list of option words none of which is ANALYZE or ANALYSE.
bool plain_explain_options(std::string_view statement);

// The first-word classification of a statement that no refusal and no
// definition rule claimed.
SqlSafety classify(const std::vector<Token>& tokens, std::string_view statement);

}  // namespace orvane::duckdb_sql_parser
