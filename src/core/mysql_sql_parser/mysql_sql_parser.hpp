// The MySQL and MariaDB statement splitter: cuts an editor script into the
// statements the editor runs, following the client-side DELIMITER command,
// the quoting rules of the session's sql_mode and the three comment forms,
// and gives each statement a safety level and a one-sentence reason.
//
// It reads text only and never talks to a server. It refuses what the
// editor will not run: executable comments (/*! */, /*M! */), character-set
// changes and RESET, stored programs with a BEGIN ... END body under the
// plain ";" delimiter, and a sql_mode change followed by more statements
// (those would be read under another mode than the one given here). A
// DELIMITER longer than 16 bytes is refused: the delimiter is compared at
// every byte, so a line-long one would make the scan quadratic.
//
// Every failure is a CommandError with the code sql_invalid_scope; no
// partial list is ever returned. Pure; may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_safety.hpp"
#include "core/result.hpp"
#include "core/sql_statements/engine_splitters.hpp"
#include "core/sql_statements/prepared_statement.hpp"
#include "core/sql_statements/utf16_counter.hpp"

namespace orvane::mysql_sql_parser {

// One word of the statement being read: upper-cased (ASCII letters only)
// with the parenthesis depth it stands at (0 = outside all parentheses).
// Two pseudo-words occur: "SIDE_EFFECT" for the operator ":=", and
// "INSERT(" / "REPLACE(" for the string functions of those names inside a
// read statement.
struct Word {
  std::string text;
  std::size_t depth = 0;

  friend bool operator==(const Word&, const Word&) = default;
};

// split (declared in engine_splitters.hpp): the script under `sql_mode`
// (the session's @@SESSION.sql_mode text, or empty); at least one statement
// on success, in script order.

// The same statements for an agent's read paths: a statement the splitter
// does not recognise (the server alone would judge it) is not readOnly
// there but highRisk, since an agent's read must be proven read-only
// before it runs.
Result<std::vector<PreparedSqlInternalStatement>> split_for_agent(std::string_view sql, std::string_view sql_mode);

// Ends one statement: script[start, end) with its words. Checks the
// refusals, classifies the statement, appends its record to `statements`
// and empties `words`. Does nothing when no statement has begun.
// `custom_delimiter`: the delimiter in force is anything but exactly ";".
Status<> append(std::string_view script, bool begun, std::size_t start, std::size_t end, std::vector<Word>& words,
                std::vector<PreparedSqlInternalStatement>& statements, bool custom_delimiter, Utf16Counter& offsets);

// The keyword classification of a statement that no definition rule
// claimed; `statement` is its text (the SET rule reads it).
SqlSafety classify(const std::vector<Word>& words, std::string_view statement);

// Whether `statement` is a SET that assigns user variables (@name) and
// nothing else.
bool sets_only_user_variables(std::string_view statement);

// The reason given to statements the splitter does not recognise.
inline constexpr std::string_view kUnrecognisedReason = "Not a statement Orvane recognises; the server checks it.";

}  // namespace orvane::mysql_sql_parser
