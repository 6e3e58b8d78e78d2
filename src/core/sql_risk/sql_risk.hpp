// Statement risk rules shared by every engine: the statement class (ddl, dml
// or other) from a statement's first word, and the safety level and reason of
// definition and permission statements (DROP, TRUNCATE, ALTER, GRANT, REVOKE,
// RENAME, COMMENT, CREATE) with the differences between SQL dialects.
//
// The PostgreSQL classification and the other engines' splitters ask
// classify_definition first and fall back to their own rules when it gives no
// answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_safety.hpp"

namespace orvane::sql_risk {

// MySQL also covers MariaDB; DuckDB statements use the PostgreSQL rules.
enum class Dialect { postgresql, mysql, sqlite, sqlserver };

// The statement's words in order, upper-cased with full Unicode upper-casing,
// without comments, quoted text, quoted identifiers and dollar-quoted bodies.
std::vector<std::string> statement_words(std::string_view statement);

SqlStatementClass statement_class(std::string_view statement);

// `words` are the statement's keywords and identifiers, upper-cased, in order.
// Answers only for definition and permission statements.
std::optional<SqlSafety> classify_definition(const std::vector<std::string>& words, Dialect dialect);

// True when a word is INHERITS, or a PARTITION is directly followed by OF.
bool attaches_to_table(const std::vector<std::string>& words);

}  // namespace orvane::sql_risk
