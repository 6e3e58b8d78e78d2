// Finding parameter placeholders in editor SQL, listing them for the window,
// attaching the user's values, and the numbered ($1, $2, ...) form.
//
// A small per-dialect scanner knows each engine's quotes and comments so that
// a "$1" inside a string or a comment is never a placeholder. Only
// apply_values fails; text the scanner cannot follow (an unterminated quote
// or comment) simply yields no further placeholders.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_parameters.hpp"
#include "core/result.hpp"
#include "core/sql_parameters/placeholder.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::sql_parameters {

enum class TokenKind { word, placeholder, symbol };

// One scanner token; start and end are byte positions. A symbol is one byte.
struct Token {
  TokenKind kind = TokenKind::symbol;
  std::size_t start = 0;
  std::size_t end = 0;
  char symbol = 0;  // the byte, for symbols

  friend bool operator==(const Token&, const Token&) = default;
};

// The words, placeholders and symbols of `text` in source order. Numbers,
// strings, quoted identifiers and comments give no token; an unterminated
// one ends the list.
std::vector<Token> tokens(std::string_view text, ParameterDialect dialect);

// text[start, end) upper-cased in ASCII.
std::string upper(std::string_view text, std::size_t start, std::size_t end);

// Replaces every statement's placeholder list with the placeholders found in
// its text. `sql` is the whole submitted text (SQL Server reads its DECLAREd
// variables there). "?" placeholders are numbered ?1, ?2, ... across all
// statements of the call.
void attach_placeholders(std::vector<PreparedSqlInternalStatement>& statements, std::string_view sql,
                         ParameterDialect dialect);

// The distinct keys in order of first appearance.
std::vector<std::string> unique_keys(const std::vector<Placeholder>& placeholders);

// What the server says about a parameter (PostgreSQL): its type label and
// whether it is numeric.
struct TypeHint {
  std::string label;
  bool numeric = false;
};
using TypeHints = std::map<std::string, TypeHint>;  // by key

// One entry per distinct key, in order of first appearance over all
// statements.
std::vector<SqlParameterInfo> parameter_infos(const std::vector<PreparedSqlInternalStatement>& statements,
                                              const TypeHints& hints);

// Gives every placeholder its value. Fails with sql_statement_invalid:
// "Enter a value for {label} to run this SQL." or "{label} needs a number.".
Status<> apply_values(std::vector<PreparedSqlInternalStatement>& statements,
                      const std::vector<SqlParameterValue>& values);

// The statement's text with each placeholder replaced by "$n", n being the
// 1-based position of its key among unique_keys.
std::string numbered_sql(const PreparedSqlInternalStatement& statement);

// The text for one placeholder.
using ReplacementRule = std::function<std::string(const Placeholder&)>;

// `text` with each placeholder's byte range (placeholders ordered by start)
// replaced by the rule's text; everything else copied unchanged. A
// placeholder whose range lies outside the text or overlaps the one before
// is left as written.
std::string replace_placeholders(std::string_view text, const std::vector<Placeholder>& placeholders,
                                 const ReplacementRule& rule);

// True for the catalogue names of PostgreSQL's numeric types and their common
// spellings ("int4", "numeric", "double", ...), compared exactly.
bool is_numeric_type(std::string_view type_name);

}  // namespace orvane::sql_parameters
