// The SQLite statement splitter (see split.hpp).
//
// Scan, one position at a time, in this order: whitespace; "--" comment;
// "/*" comment; ";" (outside a statement: skipped; inside: ask
// sqlite3_complete); anything else starts or continues a statement and is
// read as a quote, a word, "=", a parenthesis or ignored.
#include "core/sqlite_sql_parser/split.hpp"

#include <sqlite3.h>

#include <array>
#include <optional>
#include <utility>

#include "contracts/command_error.hpp"
#include "core/profiles/uuid.hpp"
#include "core/sql_risk/sql_risk.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/sql_statements/utf16_counter.hpp"

namespace orvane::sqlite_sql_parser {
namespace {

constexpr std::string_view kReadStatement = "Read statement; SQLite also enforces the connection lock.";
constexpr std::string_view kWithChangesData = "This WITH query changes data.";
constexpr std::string_view kMutation = "Data mutation detected.";

CommandError invalid_scope(std::string_view message) {
  return {CommandErrorCode::sql_invalid_scope, std::string(message)};
}

bool is_space(char byte) { return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' '; }

bool starts_word(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_';
}

bool continues_word(unsigned char byte) {
  return starts_word(byte) || (byte >= '0' && byte <= '9') || byte == '$' || byte >= 0x80;
}

std::string ascii_upper(std::string_view word) {
  std::string upper(word);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// sqlite3_complete over a NUL-terminated copy: 1 complete, 0 not, anything
// else a failure.
int complete(std::string_view candidate) {
  const std::string copy(candidate);
  return sqlite3_complete(copy.c_str());
}

bool changes_data(const std::vector<WordToken>& tokens) {
  for (const WordToken& token : tokens)
    if (token.word == "REPLACE" || token.word == "INSERT" || token.word == "UPDATE" || token.word == "DELETE")
      return true;
  return false;
}

bool where_at_top(const std::vector<WordToken>& tokens) {
  for (const WordToken& token : tokens)
    if (token.word == "WHERE" && token.depth == 0) return true;
  return false;
}

bool is_read_pragma(const std::vector<WordToken>& tokens, std::string_view statement_text) {
  std::vector<const std::string*> top;
  for (std::size_t token_idx = 1; token_idx < tokens.size(); ++token_idx)
    if (tokens[token_idx].depth == 0) top.push_back(&tokens[token_idx].word);
  if (top.empty() || top.size() > 2) return false;
  const std::string& name = *top.back();
  static constexpr std::array<std::string_view, 10> kAlwaysRead = {
      "TABLE_INFO",       "TABLE_XINFO",       "TABLE_LIST",      "INDEX_INFO",  "INDEX_XINFO",
      "INDEX_LIST",       "FOREIGN_KEY_LIST",  "FOREIGN_KEY_CHECK", "INTEGRITY_CHECK", "QUICK_CHECK"};
  static constexpr std::array<std::string_view, 11> kReadUnlessSet = {
      "USER_VERSION", "SCHEMA_VERSION", "DATA_VERSION",    "PAGE_SIZE",    "PAGE_COUNT",        "FREELIST_COUNT",
      "ENCODING",     "DATABASE_LIST",  "COMPILE_OPTIONS", "FOREIGN_KEYS", "DEFER_FOREIGN_KEYS"};
  for (std::string_view known : kAlwaysRead)
    if (name == known) return true;
  for (std::string_view known : kReadUnlessSet)
    if (name == known)
      return statement_text.find('=') == std::string_view::npos &&
             statement_text.find('(') == std::string_view::npos;
  return false;
}

SqlSafety safety(SqlSafetyLevel level, std::string_view reason) { return {level, std::string(reason)}; }

// Counts UTF-16 code units up to increasing byte positions, in one pass.
PreparedSqlInternalStatement record(std::string_view text, const std::vector<WordToken>& tokens,
                                    std::uint64_t start_offset, std::uint64_t end_offset) {
  PreparedSqlInternalStatement statement;
  statement.statement_id = profiles::new_tag_uuid_v4();
  statement.text = std::string(text);
  SqlSafety verdict = classify(tokens, statement.text);
  statement.reason = std::move(verdict.reason);
  statement.safety = verdict.level;
  statement.start_offset = start_offset;
  statement.end_offset = end_offset;
  return statement;
}

class Splitter {
 public:
  explicit Splitter(std::string_view sql) : sql_(sql), counter_(sql) {}

  Result<std::vector<PreparedSqlInternalStatement>> run() {
    std::size_t pos = 0;
    while (pos < sql_.size()) {
      const char byte = sql_[pos];
      if (is_space(byte)) {
        ++pos;
      } else if (byte == '-' && next_is(pos, '-')) {
        const std::size_t line_end = sql_.find('\n', pos + 2);
        pos = line_end == std::string_view::npos ? sql_.size() : line_end;
      } else if (byte == '/' && next_is(pos, '*')) {
        const std::size_t close = sql_.find("*/", pos + 2);
        if (close == std::string_view::npos) return fail(invalid_scope(kIncompleteScript));
        pos = close + 2;
      } else if (byte == ';') {
        // Only a trigger's body can hold a semicolon that does not end the
        // statement, and SQLite's completeness check can only say yes to it
        // right after END: asking at every other semicolon would make a
        // long trigger (or a hostile run of semicolons) quadratic.
        if (in_statement_ && (last_word_end_ || !opens_trigger())) {
          const int verdict = complete(sql_.substr(start_, pos + 1 - start_));
          if (verdict == 1) {
            add(pos + 1);
          } else if (verdict != 0) {
            return fail(invalid_scope(kIncompleteScript));
          }
        }
        ++pos;
      } else {
        if (!in_statement_) {
          in_statement_ = true;
          start_ = pos;
        }
        auto next = read(pos);
        if (!next) return fail(invalid_scope(kIncompleteScript));
        pos = *next;
      }
    }
    if (in_statement_) {
      std::string candidate(sql_.substr(start_));
      candidate += "\n;";
      if (sqlite3_complete(candidate.c_str()) != 1) return fail(invalid_scope(kIncompleteScript));
      add(sql_.size());
    }
    if (statements_.empty()) return fail(invalid_scope(kIncompleteScript));
    return std::move(statements_);
  }

 private:
  bool next_is(std::size_t pos, char wanted) const { return pos + 1 < sql_.size() && sql_[pos + 1] == wanted; }

  // Whether the statement read so far is a CREATE [TEMP] TRIGGER (also
  // behind EXPLAIN [QUERY PLAN]).
  bool opens_trigger() const {
    std::size_t idx = 0;
    if (idx < tokens_.size() && tokens_[idx].word == "EXPLAIN") ++idx;
    if (idx + 1 < tokens_.size() && tokens_[idx].word == "QUERY" && tokens_[idx + 1].word == "PLAN") idx += 2;
    if (idx >= tokens_.size() || tokens_[idx].word != "CREATE") return false;
    ++idx;
    if (idx < tokens_.size() && (tokens_[idx].word == "TEMP" || tokens_[idx].word == "TEMPORARY")) ++idx;
    return idx < tokens_.size() && tokens_[idx].word == "TRIGGER";
  }

  void add(std::size_t end) {
    const std::uint64_t start_units = counter_.at(start_);
    statements_.push_back(record(sql_.substr(start_, end - start_), tokens_, start_units, counter_.at(end)));
    tokens_.clear();
    depth_ = 0;
    in_statement_ = false;
  }

  // Reads the significant byte at `pos` inside a statement; the position
  // after what was read, or nothing for a quote left open.
  std::optional<std::size_t> read(std::size_t pos) {
    last_word_end_ = false;
    const unsigned char byte = static_cast<unsigned char>(sql_[pos]);
    if (byte == '\'' || byte == '"' || byte == '`') {
      std::size_t at = pos + 1;
      while (true) {
        const std::size_t close = sql_.find(static_cast<char>(byte), at);
        if (close == std::string_view::npos) return std::nullopt;
        if (close + 1 < sql_.size() && sql_[close + 1] == static_cast<char>(byte)) {
          at = close + 2;  // a doubled quote stands for one quote
          continue;
        }
        return close + 1;
      }
    }
    if (byte == '[') {
      const std::size_t close = sql_.find(']', pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return close + 1;
    }
    if (starts_word(byte)) {
      std::size_t end = pos + 1;
      while (end < sql_.size() && continues_word(static_cast<unsigned char>(sql_[end]))) ++end;
      std::string word = ascii_upper(sql_.substr(pos, end - pos));
      if (word == "REPLACE" && !tokens_.empty() &&
          (tokens_.front().word == "WITH" || tokens_.front().word == "SELECT" || tokens_.front().word == "VALUES")) {
        std::size_t after = end;
        while (after < sql_.size() && is_space(sql_[after])) ++after;
        if (after < sql_.size() && sql_[after] == '(') word = "REPLACE(";
      }
      last_word_end_ = word == "END";
      tokens_.push_back({std::move(word), depth_});
      return end;
    }
    if (byte == '=') {
      tokens_.push_back({"=", depth_});
    } else if (byte == '(') {
      ++depth_;
    } else if (byte == ')') {
      if (depth_ > 0) --depth_;
    }
    return pos + 1;
  }

  std::string_view sql_;
  Utf16Counter counter_;
  std::vector<PreparedSqlInternalStatement> statements_;
  std::vector<WordToken> tokens_;
  std::size_t depth_ = 0;
  bool last_word_end_ = false;
  std::size_t start_ = 0;
  bool in_statement_ = false;
};

}  // namespace

SqlSafety classify(const std::vector<WordToken>& tokens, std::string_view statement_text) {
  std::vector<std::string> words;
  words.reserve(tokens.size());
  for (const WordToken& token : tokens) words.push_back(token.word);
  if (auto definition = sql_risk::classify_definition(words, sql_risk::Dialect::sqlite)) return *definition;

  const std::string_view first = tokens.empty() ? std::string_view() : std::string_view(tokens.front().word);
  using Level = SqlSafetyLevel;
  if (first == "WITH" || first == "SELECT" || first == "VALUES") {
    if (changes_data(tokens)) return safety(Level::high_risk, kWithChangesData);
    return safety(Level::read_only, kReadStatement);
  }
  if (first == "EXPLAIN") return safety(Level::read_only, kReadStatement);
  if (first == "PRAGMA") {
    if (is_read_pragma(tokens, statement_text)) return safety(Level::read_only, kReadStatement);
    return safety(Level::high_risk, "Changes a database setting.");
  }
  if (first == "INSERT" || first == "REPLACE") return safety(Level::mutation, kMutation);
  if (first == "UPDATE") {
    if (where_at_top(tokens)) return safety(Level::mutation, kMutation);
    return safety(Level::high_risk, "No WHERE clause, so this changes every row in the table.");
  }
  if (first == "DELETE") {
    if (where_at_top(tokens)) return safety(Level::mutation, kMutation);
    return safety(Level::high_risk, "No WHERE clause, so this deletes every row in the table.");
  }
  if (first == "BEGIN" || first == "END" || first == "COMMIT" || first == "ROLLBACK" || first == "SAVEPOINT" ||
      first == "RELEASE")
    return safety(Level::high_risk, "Starts or ends a transaction by hand.");
  if (first == "ANALYZE" || first == "REINDEX")
    return safety(Level::high_risk, "Rebuilds indexes or query statistics.");
  if (first == "VACUUM") return safety(Level::high_risk, "Rewrites the whole database file.");
  if (first == "ATTACH" || first == "DETACH")
    return safety(Level::high_risk, "Opens or closes another database file on this connection.");
  return safety(Level::high_risk, "Orvane could not prove this statement is safe to run without review.");
}

Result<std::vector<PreparedSqlInternalStatement>> split(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return fail(invalid_scope(kNulMessage));
  return Splitter(sql).run();
}

}  // namespace orvane::sqlite_sql_parser
