// Safety level and reason of one PostgreSQL statement before it runs, from the
// PostgreSQL scanner's tokens and plain word tests. The splitter calls it once
// per statement; the query-plan capture calls it too.
//
// libpg_query keeps its memory contexts per thread, so these functions may run
// on any thread at the same time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_safety.hpp"

namespace orvane {

// Never fails: a statement the scanner cannot read is still judged by its words.
SqlSafety classify_sql_statement(std::string_view statement);

// True when `text` begins with exactly `word` (case-sensitive) and the word
// ends there: at the end of the text or before anything other than an ASCII
// letter, digit, "_" or "$".
bool starts_with_word(std::string_view text, std::string_view word);

// The first call of a server function that acts outside the statement's
// transaction (a fixed list, and every dblink function); nothing when the
// scanner fails.
std::optional<std::string> postgres_side_effect_call(std::string_view statement);

// A scanner token with the parenthesis depth it sits at.
struct SqlToken {
  int kind = 0;  // PgQuery__Token
  std::size_t depth = 0;
};

// The statement's tokens; nothing when the scanner fails.
std::optional<std::vector<SqlToken>> sql_tokens(std::string_view statement);
// Keywords and plain identifiers, ASCII upper-cased; nothing when the scanner fails.
std::optional<std::vector<std::string>> sql_words(std::string_view statement);

}  // namespace orvane
