// The DuckDB splitter's scan, refusals and classification. See
// duckdb_sql_parser.hpp.
//
// Unterminated strings, identifiers, dollar quotes and block comments run to
// the end of the text: nothing in the scan fails.
#include "core/duckdb_sql_parser/duckdb_sql_parser.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/profiles/uuid.hpp"
#include "core/sql_risk/sql_risk.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace orvane::duckdb_sql_parser {
namespace {

constexpr std::string_view kChooseStatement = "Choose a complete SQL statement or script to run.";
constexpr std::string_view kNulCharacter =
    "The SQL contains a NUL character (U+0000), which this database cannot read in statement text. Remove it and "
    "run again; it often comes from text pasted out of a binary file.";
constexpr std::string_view kMoreStatements =
    "DuckDB reads more statements in this SQL than Orvane does (a comment that ends at a carriage return, or a "
    "quote Orvane reads differently), so Orvane can't check what it would run. End each statement with a semicolon "
    "on its own line and run again.";

constexpr std::string_view kExtensionRefusal =
    "Orvane does not install or load DuckDB extensions. Parquet, CSV and JSON reading is built in.";
constexpr std::string_view kTransactionRefusal =
    "Each DuckDB statement commits on its own in Orvane, so BEGIN, COMMIT and ROLLBACK are not available.";
constexpr std::string_view kSettingsRefusal = "Orvane keeps DuckDB's extension and file access settings fixed.";

constexpr std::string_view kRead = "Read statement.";
constexpr std::string_view kNotProven = "Orvane could not prove this statement is safe to run without review.";
constexpr std::string_view kDatabaseSetting = "Changes a database setting.";

CommandError refusal(std::string_view message) {
  return {CommandErrorCode::sql_invalid_scope, std::string(message)};
}

bool listed(std::initializer_list<std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_blank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r'; }
bool is_ascii_letter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }
bool is_ascii_digit(char byte) { return byte >= '0' && byte <= '9'; }
bool is_high(char byte) { return static_cast<unsigned char>(byte) >= 0x80; }
bool starts_word(char byte) { return is_ascii_letter(byte) || byte == '_' || is_high(byte); }
bool continues_word(char byte) { return starts_word(byte) || is_ascii_digit(byte) || byte == '$'; }

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& byte : upper)
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  return upper;
}

// Bytes of the UTF-8 character whose lead byte is `lead` (1 for a stray
// continuation or invalid byte).
std::size_t utf8_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xf0 && byte < 0xf8) return 4;
  if (byte >= 0xe0) return byte < 0xf0 ? 3 : 1;
  if (byte >= 0xc0) return 2;
  return 1;
}

// Just past a quoted run opened at `open` by `quote`: a doubled quote stands
// for one, a backslash escapes the next byte when `escapes`; the end of the
// text when it never closes.
std::size_t quoted_end(std::string_view text, std::size_t open, char quote, bool escapes) {
  std::size_t pos = open + 1;
  while (pos < text.size()) {
    if (escapes && text[pos] == '\\') {
      pos += 2;
      continue;
    }
    if (text[pos] == quote) {
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        pos += 2;
        continue;
      }
      return pos + 1;
    }
    ++pos;
  }
  return text.size();
}

// Just past the nested block comment opened at `open`, or the end of the text.
std::size_t block_comment_end(std::string_view text, std::size_t open) {
  std::size_t nesting = 1;
  std::size_t pos = open + 2;
  while (pos + 1 < text.size()) {
    if (text[pos] == '/' && text[pos + 1] == '*') {
      ++nesting;
      pos += 2;
    } else if (text[pos] == '*' && text[pos + 1] == '/') {
      pos += 2;
      if (--nesting == 0) return pos;
    } else {
      ++pos;
    }
  }
  return text.size();
}

// The refusal of a statement, from its words; nothing when it may be
// classified.
std::optional<std::string_view> refusal_of(const std::vector<Token>& tokens, std::string_view statement) {
  std::vector<std::string_view> words;
  words.reserve(tokens.size());
  for (const Token& token : tokens) words.push_back(token.word);
  auto contains = [&words](std::string_view wanted) {
    return std::find(words.begin(), words.end(), wanted) != words.end();
  };

  std::size_t first = 0;
  while (first < words.size() && (words[first] == "EXPLAIN" || words[first] == "PREPARE")) {
    if (words[first] == "EXPLAIN") {
      if (contains("LOAD") || contains("INSTALL")) return kExtensionRefusal;
      ++first;
      while (first < words.size() && listed({"ANALYZE", "ANALYSE", "VERBOSE"}, words[first])) ++first;
    } else {
      const auto as = std::find(words.begin() + static_cast<std::ptrdiff_t>(first), words.end(), "AS");
      if (as == words.end()) break;  // no AS: the words stay as they are
      first = static_cast<std::size_t>(as - words.begin()) + 1;
    }
  }
  if (first >= words.size()) return std::nullopt;
  const std::string_view head = words[first];
  const std::string_view second = first + 1 < words.size() ? words[first + 1] : std::string_view();
  const bool extension_words = std::find(words.begin() + static_cast<std::ptrdiff_t>(first), words.end(), "EXTENSION") != words.end() &&
                               std::find(words.begin() + static_cast<std::ptrdiff_t>(first), words.end(), "REPOSITORY") != words.end();
  if (extension_words || head == "LOAD" || head == "INSTALL" || (head == "FORCE" && second == "INSTALL") ||
      (head == "UPDATE" && second == "EXTENSIONS")) {
    return kExtensionRefusal;
  }
  if (listed({"BEGIN", "END", "ABORT", "COMMIT", "ROLLBACK"}, head) || (head == "START" && second == "TRANSACTION")) {
    return kTransactionRefusal;
  }
  if (listed({"SET", "RESET", "PRAGMA"}, head)) {
    const std::string upper = ascii_upper(statement);
    for (std::string_view setting : {"EXTENSION", "EXTERNAL_ACCESS", "LOCK_CONFIGURATION", "ALLOWED_"}) {
      if (upper.find(setting) != std::string::npos) return kSettingsRefusal;
    }
  }
  return std::nullopt;
}

PreparedSqlInternalStatement record(std::string_view script, std::size_t start, std::size_t end,
                                    const std::vector<Token>& tokens, std::uint64_t start_offset,
                                    std::uint64_t end_offset) {
  const std::string_view text = script.substr(start, end - start);
  SqlSafety verdict;
  if (std::optional<std::string_view> refused = refusal_of(tokens, text)) {
    verdict = {SqlSafetyLevel::high_risk, std::string(*refused)};
  } else {
    std::vector<std::string> words;
    words.reserve(tokens.size());
    for (const Token& token : tokens) words.push_back(token.word);
    std::optional<SqlSafety> definition = sql_risk::classify_definition(words, sql_risk::Dialect::postgresql);
    verdict = definition ? std::move(*definition) : classify(tokens, text);
  }
  PreparedSqlInternalStatement statement;
  statement.statement_id = profiles::new_tag_uuid_v4();
  statement.text = std::string(text);
  statement.reason = std::move(verdict.reason);
  statement.start_offset = start_offset;
  statement.end_offset = end_offset;
  statement.safety = verdict.level;
  return statement;
}

}  // namespace

std::optional<std::size_t> dollar_quote_end(std::string_view text, std::size_t dollar) {
  const std::size_t tag_end = text.find('$', dollar + 1);
  if (tag_end == std::string_view::npos) return std::nullopt;
  const std::string_view tag = text.substr(dollar + 1, tag_end - dollar - 1);
  for (std::size_t tag_idx = 0; tag_idx < tag.size(); ++tag_idx) {
    const char byte = tag[tag_idx];
    const bool allowed = is_ascii_letter(byte) || byte == '_' || is_high(byte) || (tag_idx > 0 && is_ascii_digit(byte));
    if (!allowed) return std::nullopt;
  }
  const std::string_view delimiter = text.substr(dollar, tag.size() + 2);
  const std::size_t closing = text.find(delimiter, tag_end + 1);
  if (closing == std::string_view::npos) return text.size();
  return closing + delimiter.size();
}

bool is_read_pragma(const std::vector<Token>& tokens, std::string_view statement) {
  std::vector<std::string_view> top;
  for (std::size_t token_idx = 1; token_idx < tokens.size(); ++token_idx) {
    if (tokens[token_idx].depth == 0) top.push_back(tokens[token_idx].word);
  }
  if (top.size() != 1) return false;
  if (!listed({"SHOW", "VERSION", "TABLE_INFO", "SHOW_TABLES", "STORAGE_INFO", "DATABASE_LIST", "DATABASE_SIZE",
               "SHOW_DATABASES", "SHOW_TABLES_EXPANDED"},
              top[0])) {
    return false;
  }
  return statement.find('=') == std::string_view::npos;
}

bool plain_explain_options(std::string_view statement) {
  std::size_t pos = 0;
  while (pos < statement.size() && is_blank(statement[pos])) ++pos;
  pos = std::min(pos + 7, statement.size());
  while (pos < statement.size() && is_blank(statement[pos])) ++pos;
  if (pos >= statement.size()) return false;
  if (statement[pos] != '(') return is_ascii_letter(statement[pos]);
  const std::size_t close = statement.find(')', pos + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view options = statement.substr(pos + 1, close - pos - 1);
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at <= options.size(); ++at) {
    const char byte = at < options.size() ? options[at] : ',';
    const bool word_byte = is_ascii_letter(byte) || is_ascii_digit(byte);
    if (!word_byte && byte != '_' && byte != ',' && !is_blank(byte)) return false;
    if (word_byte) {
      if (word_start == std::string_view::npos) word_start = at;
      continue;
    }
    if (word_start != std::string_view::npos) {
      const std::string word = ascii_upper(options.substr(word_start, at - word_start));
      if (word == "ANALYZE" || word == "ANALYSE") return false;
      word_start = std::string_view::npos;
    }
  }
  return true;
}

SqlSafety classify(const std::vector<Token>& tokens, std::string_view statement) {
  auto verdict = [](SqlSafetyLevel level, std::string_view reason) { return SqlSafety{level, std::string(reason)}; };
  if (tokens.empty()) return verdict(SqlSafetyLevel::high_risk, kNotProven);
  const bool data_word = std::any_of(tokens.begin(), tokens.end(), [](const Token& token) {
    return listed({"MERGE", "INSERT", "UPDATE", "DELETE", "COPY"}, token.word);
  });
  auto any_token = [&tokens](std::initializer_list<std::string_view> wanted) {
    return std::any_of(tokens.begin(), tokens.end(), [wanted](const Token& token) { return listed(wanted, token.word); });
  };
  auto like_show = [&] {
    return data_word ? verdict(SqlSafetyLevel::high_risk, kNotProven) : verdict(SqlSafetyLevel::read_only, kRead);
  };

  const std::string& first = tokens[0].word;
  if (listed({"SELECT", "WITH", "FROM", "VALUES"}, first)) {
    return data_word ? verdict(SqlSafetyLevel::high_risk, "This WITH query changes data.")
                     : verdict(SqlSafetyLevel::read_only, kRead);
  }
  if (listed({"SHOW", "DESC", "DESCRIBE", "SUMMARIZE", "TABLE", "PIVOT", "UNPIVOT"}, first)) return like_show();
  if (first == "EXPLAIN") {
    if (any_token({"ANALYZE", "ANALYSE"}) || !plain_explain_options(statement)) {
      return verdict(SqlSafetyLevel::high_risk, "EXPLAIN ANALYZE runs the statement to measure it.");
    }
    return like_show();
  }
  if (first == "PRAGMA") {
    return is_read_pragma(tokens, statement) ? verdict(SqlSafetyLevel::read_only, kRead)
                                             : verdict(SqlSafetyLevel::high_risk, kDatabaseSetting);
  }
  if (first == "SET" || first == "RESET") return verdict(SqlSafetyLevel::high_risk, kDatabaseSetting);
  if (first == "INSERT") return verdict(SqlSafetyLevel::mutation, "Data mutation detected.");
  if (first == "UPDATE" || first == "DELETE") {
    const bool where = std::any_of(tokens.begin(), tokens.end(),
                                   [](const Token& token) { return token.word == "WHERE" && token.depth == 0; });
    if (where) return verdict(SqlSafetyLevel::mutation, "Data mutation detected.");
    return verdict(SqlSafetyLevel::high_risk, first == "UPDATE"
                                                  ? "No WHERE clause, so this changes every row in the table."
                                                  : "No WHERE clause, so this deletes every row in the table.");
  }
  if (listed({"COPY", "EXPORT", "IMPORT"}, first)) {
    return verdict(SqlSafetyLevel::high_risk, "Reads or writes files on this computer.");
  }
  if (listed({"ATTACH", "DETACH", "USE"}, first)) {
    return verdict(SqlSafetyLevel::high_risk, "Opens, closes or switches databases on this connection.");
  }
  if (listed({"VACUUM", "ANALYZE", "CHECKPOINT", "FORCE"}, first)) {
    return verdict(SqlSafetyLevel::high_risk, "Rewrites storage or query statistics.");
  }
  if (first == "CALL") return verdict(SqlSafetyLevel::high_risk, "Runs a function whose effects Orvane cannot check.");
  return verdict(SqlSafetyLevel::high_risk, kNotProven);
}

Result<std::vector<PreparedSqlInternalStatement>> scan_statements(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return fail(refusal(kNulCharacter));

  std::vector<PreparedSqlInternalStatement> statements;
  std::vector<Token> tokens;
  std::size_t depth = 0;
  bool open = false;
  std::size_t start = 0;
  // UTF-16 position of `counted` bytes, advanced forward only.
  std::size_t counted = 0;
  std::uint64_t units = 0;
  auto units_at = [&](std::size_t byte_pos) {
    units += utf16_length(sql.substr(counted, byte_pos - counted));
    counted = byte_pos;
    return units;
  };
  auto close_statement = [&](std::size_t end) {
    const std::uint64_t start_offset = units_at(start);
    const std::uint64_t end_offset = units_at(end);
    statements.push_back(record(sql, start, end, tokens, start_offset, end_offset));
    tokens.clear();
    open = false;
  };

  const std::size_t size = sql.size();
  std::size_t pos = 0;
  while (pos < size) {
    const char byte = sql[pos];
    if (is_blank(byte)) {
      ++pos;
      continue;
    }
    if (byte == '-' && pos + 1 < size && sql[pos + 1] == '-') {
      const std::size_t line_end = sql.find_first_of("\n\r", pos + 2);
      pos = line_end == std::string_view::npos ? size : line_end;
      continue;
    }
    if (byte == '/' && pos + 1 < size && sql[pos + 1] == '*') {
      pos = block_comment_end(sql, pos);
      continue;
    }
    if (byte == ';' && depth == 0) {
      if (open) close_statement(pos);
      ++pos;
      continue;
    }
    if (!open) {
      open = true;
      start = pos;
    }
    if (byte == '\'') {
      pos = quoted_end(sql, pos, '\'', false);
    } else if ((byte == 'E' || byte == 'e') && pos + 1 < size && sql[pos + 1] == '\'') {
      pos = quoted_end(sql, pos + 1, '\'', true);
    } else if (byte == '"' || byte == '`') {
      pos = quoted_end(sql, pos, byte, false);
    } else if (byte == '$') {
      const std::optional<std::size_t> end = dollar_quote_end(sql, pos);
      pos = end ? *end : pos + 1;
    } else if (starts_word(byte)) {
      std::size_t word_end = pos + 1;
      while (word_end < size && continues_word(sql[word_end])) ++word_end;
      tokens.push_back({ascii_upper(sql.substr(pos, word_end - pos)), depth});
      pos = word_end;
    } else if (byte == '(' || byte == '[' || byte == '{') {
      ++depth;
      ++pos;
    } else if (byte == ')' || byte == ']' || byte == '}') {
      if (depth > 0) --depth;
      ++pos;
    } else {
      pos += std::min(utf8_length(byte), size - pos);
    }
  }
  if (open) close_statement(size);
  return statements;
}

Result<std::vector<PreparedSqlInternalStatement>> split(std::string_view sql) {
  Result<std::vector<PreparedSqlInternalStatement>> scanned = scan_statements(sql);
  if (!scanned) return scanned;
  if (scanned->empty()) return fail(refusal(kChooseStatement));
  return fail(refusal(kMoreStatements));
}

}  // namespace orvane::duckdb_sql_parser
