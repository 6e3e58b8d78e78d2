// The MySQL and MariaDB splitter's scan. See mysql_sql_parser.hpp.
//
// One forward pass over the bytes. At each position outside quoted text,
// in this order: white space is skipped; a DELIMITER command (only between
// statements) changes the delimiter; "#", "-- " and "/* */" comments are
// skipped; the current delimiter ends the statement; anything else begins
// or continues one (a quote, a word or a single byte). Words are kept only
// for the statement being read.
#include "core/mysql_sql_parser/mysql_sql_parser.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/profiles/uuid.hpp"
#include "core/sql_risk/sql_risk.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/text/unicode.hpp"

namespace orvane::mysql_sql_parser {
namespace {

constexpr std::string_view kChooseStatement = "Choose a complete SQL statement or script to run.";
constexpr std::string_view kExecutableComment =
    "The editor does not run executable comments (/*! … */ or /*M! … */): the server runs the SQL inside them "
    "depending on its version, so Orvane cannot check it first. Remove the comment markers to run that SQL, or "
    "delete the comment.";
constexpr std::string_view kCharacterSetChange =
    "The editor does not run SET NAMES, character set changes or RESET: they would change how Orvane reads this "
    "connection. Reconnect to start a fresh session.";
constexpr std::string_view kStoredProgram =
    "Wrap a stored program with a BEGIN … END body in DELIMITER $$ … $$ so its statements stay together.";
// The longest DELIMITER argument taken, in bytes. The delimiter is compared
// at every byte of the script, so its length multiplies the scan's cost; real
// delimiters ($$, //, ;;) are a few bytes.
constexpr std::size_t kMaxDelimiterBytes = 16;
constexpr std::string_view kDelimiterTooLong = "Choose a DELIMITER of at most 16 bytes, such as $$ or //.";
constexpr std::string_view kSqlModeChange =
    "Run a sql_mode change on its own or as the last statement: the statements after it are read with the new mode.";

constexpr std::string_view kTransactionReason = "Starts or ends a transaction by hand.";
constexpr std::string_view kSessionSetting = "Changes a session setting for this connection.";
constexpr std::string_view kWritesOrLocks = "Writes to a file or variable, or locks the rows it reads.";
constexpr std::string_view kNotProven = "Orvane could not prove this statement is safe to run without review.";

// The statement-starting words after which "INSERT (" and "REPLACE (" are
// the string functions, not statements.
constexpr std::array<std::string_view, 9> kReadLeaders = {"SET",   "WITH",   "SHOW",    "DESC",    "TABLE",
                                                          "SELECT", "VALUES", "EXPLAIN", "DESCRIBE"};

// Words that make an otherwise unknown statement need review.
constexpr std::array<std::string_view, 59> kReviewKeywords = {
    "ALTER",    "ANALYZE", "BACKUP",    "BEGIN",   "BINLOG",   "CACHE",    "CALL",     "CHANGE",   "CHECK",
    "CHECKSUM", "CLONE",   "COMMIT",    "CREATE",  "DEALLOCATE", "DECLARE", "DELETE",  "DO",       "DROP",
    "EXECUTE",  "FLUSH",   "GET",       "GRANT",   "HANDLER",  "IF",       "IMPORT",   "INSERT",   "INSTALL",
    "ITERATE",  "KILL",    "LEAVE",     "LOAD",    "LOCK",     "LOOP",     "OPTIMIZE", "PREPARE",  "PURGE",
    "RELEASE",  "RENAME",  "REPAIR",    "REPEAT",  "REPLACE",  "RESET",    "RESIGNAL", "RESTART",  "REVOKE",
    "ROLLBACK", "SAVEPOINT", "SET",     "SHUTDOWN", "SIGNAL",  "START",    "STOP",     "TRUNCATE", "UNINSTALL",
    "UNLOCK",   "UPDATE",  "USE",       "WHILE",   "XA"};

CommandError refusal(std::string_view message) {
  return {CommandErrorCode::sql_invalid_scope, std::string(message)};
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool listed(std::initializer_list<std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_blank(char byte) { return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' '; }
bool is_ascii_letter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }
bool is_ascii_digit(char byte) { return byte >= '0' && byte <= '9'; }
bool continues_word(char byte) {
  return is_ascii_letter(byte) || is_ascii_digit(byte) || byte == '$' || byte == '_' ||
         static_cast<unsigned char>(byte) >= 0x80;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& byte : upper)
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  return upper;
}

bool iequals_ascii(std::string_view text, std::string_view upper_word) {
  return text.size() == upper_word.size() && ascii_upper(text) == upper_word;
}

// Whether the text holds a character with the White_Space property (an
// invalid byte is none).
bool holds_unicode_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t offset = 0; offset < length;) {
    UChar32 code_point = 0;
    U8_NEXT(bytes, offset, length, code_point);
    if (code_point >= 0 && u_isUWhiteSpace(code_point)) return true;
  }
  return false;
}

// The switches that sql_mode sets, read once before the scan.
struct Quoting {
  bool backslash_escapes = true;
  bool double_quotes_identifiers = false;
};

Result<Quoting> read_sql_mode(std::string_view sql_mode) {
  Quoting quoting;
  if (sql_mode.empty()) return quoting;
  std::size_t part_start = 0;
  while (true) {
    const std::size_t comma = sql_mode.find(',', part_start);
    const std::string_view part =
        sql_mode.substr(part_start, comma == std::string_view::npos ? std::string_view::npos : comma - part_start);
    if (part == "DB2" || part == "MSSQL" || part == "ORACLE" || part == "POSTGRESQL") {
      return fail(refusal(kChooseStatement));
    }
    if (part == "NO_BACKSLASH_ESCAPES") quoting.backslash_escapes = false;
    if (part == "ANSI_QUOTES") quoting.double_quotes_identifiers = true;
    if (comma == std::string_view::npos) break;
    part_start = comma + 1;
  }
  return quoting;
}

bool any_word(const std::vector<Word>& words, std::string_view wanted) {
  return std::any_of(words.begin(), words.end(), [wanted](const Word& word) { return word.text == wanted; });
}

bool any_word_at_top(const std::vector<Word>& words, std::string_view wanted) {
  return std::any_of(words.begin(), words.end(),
                     [wanted](const Word& word) { return word.text == wanted && word.depth == 0; });
}

bool any_word_of(const std::vector<Word>& words, std::initializer_list<std::string_view> wanted) {
  return std::any_of(words.begin(), words.end(), [wanted](const Word& word) { return listed(wanted, word.text); });
}

// A word directly followed by one of `next`.
bool word_followed_by(const std::vector<Word>& words, std::string_view first,
                      std::initializer_list<std::string_view> next) {
  for (std::size_t word_idx = 0; word_idx + 1 < words.size(); ++word_idx) {
    if (words[word_idx].text == first && listed(next, words[word_idx + 1].text)) return true;
  }
  return false;
}

// The refusal of `append`, by the statement's first word; nothing when the
// statement may run.
std::optional<std::string_view> refusal_of(const std::vector<Word>& words, bool custom_delimiter) {
  if (words.empty()) return std::nullopt;
  const std::string& first = words[0].text;
  if (first == "SET") {
    const bool names = words.size() > 1 && listed({"NAMES", "CHARACTER", "CHARSET"}, words[1].text);
    const bool charset_variable = std::any_of(words.begin(), words.end(), [](const Word& word) {
      return word.text.starts_with("CHARACTER_SET_") || word.text == "COLLATION_CONNECTION";
    });
    if (names || charset_variable) return kCharacterSetChange;
  }
  if (first == "RESET" || first == "DELIMITER") return kCharacterSetChange;
  if (!custom_delimiter) {
    const bool atomic_block = first == "BEGIN" && any_word(words, "NOT") && any_word(words, "ATOMIC");
    const bool program = first == "CREATE" && any_word_of(words, {"PROCEDURE", "FUNCTION", "TRIGGER", "EVENT"}) &&
                         any_word(words, "BEGIN");
    if (atomic_block || program) return kStoredProgram;
  }
  return std::nullopt;
}

SqlSafety safety(SqlSafetyLevel level, std::string_view reason) { return {level, std::string(reason)}; }

// The reason a statement acts beyond its own rows, if any.
std::optional<std::string_view> side_effect_of(const std::vector<Word>& words) {
  if (any_word(words, "GET_LOCK")) return "GET_LOCK takes a named lock that this session holds after the statement ends.";
  if (any_word_of(words, {"NEXTVAL", "SETVAL"}) || word_followed_by(words, "VALUE", {"FOR"})) {
    return "Moves a sequence, which no rollback undoes.";
  }
  return std::nullopt;
}

Result<std::vector<PreparedSqlInternalStatement>> split_script(std::string_view script, std::string_view sql_mode) {
  Result<Quoting> quoting = read_sql_mode(sql_mode);
  if (!quoting) return fail(std::move(quoting).error());

  std::vector<PreparedSqlInternalStatement> statements;
  std::vector<Word> words;
  Utf16Counter offsets(script);
  std::string delimiter = ";";
  bool begun = false;
  std::size_t start = 0;
  std::size_t depth = 0;
  const std::size_t size = script.size();

  std::size_t pos = 0;
  while (pos < size) {
    const char byte = script[pos];
    if (is_blank(byte)) {
      ++pos;
      continue;
    }
    // The client's DELIMITER command, only between statements.
    if (!begun && size - pos >= 10 && iequals_ascii(script.substr(pos, 9), "DELIMITER") &&
        (script[pos + 9] == '\t' || script[pos + 9] == '\f' || script[pos + 9] == '\r' || script[pos + 9] == ' ')) {
      std::size_t line_end = script.find('\n', pos + 10);
      if (line_end == std::string_view::npos) line_end = size;
      const std::string_view argument = text::trim_unicode_space(script.substr(pos + 10, line_end - pos - 10));
      if (argument.empty() || holds_unicode_space(argument) || argument.find('\\') != std::string_view::npos) {
        return fail(refusal(kChooseStatement));
      }
      if (argument.size() > kMaxDelimiterBytes) return fail(refusal(kDelimiterTooLong));
      delimiter = std::string(argument);
      pos = line_end;
      continue;
    }
    if (byte == '#' ||
        (byte == '-' && pos + 2 < size && script[pos + 1] == '-' && static_cast<unsigned char>(script[pos + 2]) <= 0x20)) {
      const std::size_t line_end = script.find_first_of("\n\r", pos + 1);
      pos = line_end == std::string_view::npos ? size : line_end;
      continue;
    }
    if (byte == '/' && pos + 1 < size && script[pos + 1] == '*') {
      if ((pos + 2 < size && script[pos + 2] == '!') ||
          (pos + 3 < size && (script[pos + 2] == 'M' || script[pos + 2] == 'm') && script[pos + 3] == '!')) {
        return fail(refusal(kExecutableComment));
      }
      const std::size_t comment_end = script.find("*/", pos + 2);
      if (comment_end == std::string_view::npos) return fail(refusal(kChooseStatement));
      pos = comment_end + 2;
      continue;
    }
    if (script.compare(pos, delimiter.size(), delimiter) == 0) {
      if (depth != 0) return fail(refusal(kChooseStatement));
      Status<> appended = append(script, begun, start, pos, words, statements, delimiter != ";", offsets);
      if (!appended) return fail(std::move(appended).error());
      begun = false;
      pos += delimiter.size();
      continue;
    }

    if (!begun) {
      begun = true;
      start = pos;
    }
    if (byte == '\'' || byte == '"' || byte == '`') {
      const bool escapes = quoting->backslash_escapes &&
                           (byte == '\'' || (byte == '"' && !quoting->double_quotes_identifiers));
      ++pos;
      while (true) {
        if (pos >= size) return fail(refusal(kChooseStatement));
        const char quoted = script[pos];
        if (escapes && quoted == '\\') {
          pos += 2;
          continue;
        }
        if (quoted == byte) {
          if (pos + 1 < size && script[pos + 1] == byte) {
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        ++pos;
      }
      continue;
    }
    if (is_ascii_letter(byte) || byte == '_') {
      std::size_t word_end = pos + 1;
      while (word_end < size && continues_word(script[word_end]) &&
             script.compare(word_end, delimiter.size(), delimiter) != 0) {
        ++word_end;
      }
      std::string word = ascii_upper(script.substr(pos, word_end - pos));
      if ((word == "INSERT" || word == "REPLACE") && !words.empty() && listed(kReadLeaders, words[0].text)) {
        std::size_t after = word_end;
        while (after < size && is_blank(script[after])) ++after;
        if (after < size && script[after] == '(') word += '(';
      }
      words.push_back({std::move(word), depth});
      pos = word_end;
      continue;
    }
    if (byte == '(') {
      ++depth;
    } else if (byte == ')') {
      if (depth == 0) return fail(refusal(kChooseStatement));
      --depth;
    } else if (byte == ':' && pos + 1 < size && script[pos + 1] == '=') {
      words.push_back({"SIDE_EFFECT", depth});
    }
    ++pos;
  }

  if (depth != 0) return fail(refusal(kChooseStatement));
  Status<> appended = append(script, begun, start, size, words, statements, delimiter != ";", offsets);
  if (!appended) return fail(std::move(appended).error());
  if (statements.empty()) return fail(refusal(kChooseStatement));

  // Statements after a sql_mode change would be read under the new mode,
  // not the one this scan used.
  for (std::size_t statement_idx = 0; statement_idx + 1 < statements.size(); ++statement_idx) {
    const std::string upper = ascii_upper(text::trim_unicode_space(statements[statement_idx].text));
    if (upper.starts_with("SET") && upper.find("SQL_MODE") != std::string::npos) return fail(refusal(kSqlModeChange));
  }
  return statements;
}

}  // namespace

Status<> append(std::string_view script, bool begun, std::size_t start, std::size_t end, std::vector<Word>& words,
                std::vector<PreparedSqlInternalStatement>& statements, bool custom_delimiter, Utf16Counter& offsets) {
  if (!begun) return ok();
  if (std::optional<std::string_view> refused = refusal_of(words, custom_delimiter)) return fail(refusal(*refused));

  const std::string_view text = script.substr(start, end - start);
  std::vector<std::string> plain_words;
  plain_words.reserve(words.size());
  for (const Word& word : words) plain_words.push_back(word.text);
  std::optional<SqlSafety> verdict = sql_risk::classify_definition(plain_words, sql_risk::Dialect::mysql);
  if (!verdict) verdict = classify(words, text);

  PreparedSqlInternalStatement statement;
  statement.statement_id = profiles::new_tag_uuid_v4();
  statement.text = std::string(text);
  statement.reason = std::move(verdict->reason);
  statement.start_offset = offsets.at(start);
  statement.end_offset = offsets.at(end);
  statement.safety = verdict->level;
  statements.push_back(std::move(statement));
  words.clear();
  return ok();
}

SqlSafety classify(const std::vector<Word>& words, std::string_view statement) {
  const bool row_lock = word_followed_by(words, "FOR", {"UPDATE", "SHARE"});
  const std::optional<std::string_view> side_effect = side_effect_of(words);
  if (words.empty()) return safety(SqlSafetyLevel::read_only, kUnrecognisedReason);

  const std::string& first = words[0].text;
  if (listed({"XA", "BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"}, first)) {
    return safety(SqlSafetyLevel::high_risk, kTransactionReason);
  }
  if (first == "LOCK" || first == "UNLOCK") {
    return safety(SqlSafetyLevel::high_risk, "Locks or unlocks tables for this session.");
  }
  if (first == "CALL") return safety(SqlSafetyLevel::high_risk, "Runs a stored procedure whose effects Orvane cannot check.");
  if (listed({"PREPARE", "EXECUTE", "DEALLOCATE"}, first)) {
    return safety(SqlSafetyLevel::high_risk, "Runs dynamic SQL that Orvane cannot check.");
  }
  if (first == "INSERT" || first == "REPLACE") return safety(SqlSafetyLevel::mutation, "Data mutation detected.");
  if (first == "UPDATE" || first == "DELETE") {
    if (any_word_at_top(words, "WHERE")) return safety(SqlSafetyLevel::mutation, "Data mutation detected.");
    return safety(SqlSafetyLevel::high_risk, first == "UPDATE" ? "No WHERE clause, so this changes every row in the table."
                                                                : "No WHERE clause, so this deletes every row in the table.");
  }
  const bool writes = any_word_of(words, {"INSERT", "UPDATE", "DELETE", "REPLACE"});
  if (first == "SET") {
    if (sets_only_user_variables(statement) && !writes && !row_lock) {
      if (side_effect) return safety(SqlSafetyLevel::high_risk, *side_effect);
      if (any_word_of(words, {"INTO", "OUTFILE", "DUMPFILE", "LOCK"})) {
        return safety(SqlSafetyLevel::high_risk, kSessionSetting);
      }
      return safety(SqlSafetyLevel::read_only, "Sets a user variable for this session only.");
    }
    if (side_effect) return safety(SqlSafetyLevel::high_risk, *side_effect);
    return safety(SqlSafetyLevel::high_risk, kSessionSetting);
  }
  if (listed({"SELECT", "VALUES", "WITH", "SHOW", "DESC", "DESCRIBE", "HELP", "TABLE", "EXPLAIN"}, first)) {
    if (any_word_of(words, {"ANALYZE", "ANALYSE"})) {
      return safety(SqlSafetyLevel::high_risk, "EXPLAIN ANALYZE runs the statement to measure it.");
    }
    if (writes) return safety(SqlSafetyLevel::high_risk, "This WITH query changes data.");
    if (row_lock || any_word_of(words, {"INTO", "OUTFILE", "DUMPFILE", "LOCK", "SIDE_EFFECT"})) {
      return safety(SqlSafetyLevel::high_risk, kWritesOrLocks);
    }
    if (side_effect) return safety(SqlSafetyLevel::high_risk, *side_effect);
    return safety(SqlSafetyLevel::read_only, "Read statement; the server also enforces the connection lock.");
  }
  const bool needs_review = std::any_of(words.begin(), words.end(),
                                        [](const Word& word) { return listed(kReviewKeywords, word.text); });
  if (needs_review) return safety(SqlSafetyLevel::high_risk, kNotProven);
  return safety(SqlSafetyLevel::read_only, kUnrecognisedReason);
}

bool sets_only_user_variables(std::string_view statement) {
  std::size_t pos = 0;
  while (pos < statement.size() && is_blank(statement[pos])) ++pos;
  statement = text::trim_unicode_space(statement.substr(pos));
  if (statement.size() < 3 || !iequals_ascii(statement.substr(0, 3), "SET")) return false;
  const std::string_view rest = statement.substr(3);

  std::vector<std::string_view> parts;
  std::size_t part_start = 0;
  std::size_t depth = 0;
  for (std::size_t at = 0; at < rest.size(); ++at) {
    const char byte = rest[at];
    if (byte == '\'' || byte == '"' || byte == '`') {
      ++at;
      while (at < rest.size() && rest[at] != byte) at += rest[at] == '\\' ? 2 : 1;
      continue;
    }
    if (byte == '(') {
      ++depth;
    } else if (byte == ')') {
      if (depth > 0) --depth;
    } else if (byte == ',' && depth == 0) {
      parts.push_back(rest.substr(part_start, at - part_start));
      part_start = at + 1;
    }
  }
  parts.push_back(rest.substr(std::min(part_start, rest.size())));

  return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    part = text::trim_unicode_space(part);
    return part.size() >= 2 && part[0] == '@' && part[1] != '@' && part.find('=') != std::string_view::npos;
  });
}

Result<std::vector<PreparedSqlInternalStatement>> split_for_agent(std::string_view sql, std::string_view sql_mode) {
  Result<std::vector<PreparedSqlInternalStatement>> split = split_script(sql, sql_mode);
  if (!split) return split;
  for (PreparedSqlInternalStatement& statement : *split) {
    if (statement.safety == SqlSafetyLevel::read_only && statement.reason == kUnrecognisedReason) {
      statement.safety = SqlSafetyLevel::high_risk;
      statement.reason = std::string(kNotProven);
    }
  }
  return split;
}

Result<std::vector<PreparedSqlInternalStatement>> split(std::string_view sql, std::string_view sql_mode) {
  return split_script(sql, sql_mode);
}

}  // namespace orvane::mysql_sql_parser
