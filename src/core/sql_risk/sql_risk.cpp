// Statement class and definition-statement risk. See sql_risk.hpp.
#include "core/sql_risk/sql_risk.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>

#include <fmt/format.h>

namespace orvane::sql_risk {
namespace {

bool is_ascii_letter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }
bool is_ascii_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Decodes the code point at `at`; an invalid sequence yields a negative value
// and moves over one byte.
UChar32 code_point_at(std::string_view text, std::size_t at, std::size_t& next) {
  auto offset = static_cast<int32_t>(at);
  UChar32 code_point = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), code_point);
  next = static_cast<std::size_t>(offset);
  return code_point;
}

bool is_alphabetic(UChar32 code_point) {
  return code_point >= 0 && u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC);
}

// Letters, digits (ASCII or Unicode), "_" and alphabetic characters.
bool continues_word(UChar32 code_point) {
  return code_point == '_' || is_alphabetic(code_point) || (code_point >= 0 && u_isdigit(code_point));
}

std::string upper_word(std::string_view word) {
  bool ascii = std::all_of(word.begin(), word.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
  if (ascii) {
    std::string out(word);
    for (char& byte : out) {
      if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> case_map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(word);
  // Full upper-casing can grow a word (ß becomes SS); three times is enough
  // for any UTF-8 text.
  std::string out(word.size() * 3 + 4, '\0');
  int32_t length = ucasemap_utf8ToUpper(case_map.get(), out.data(), static_cast<int32_t>(out.size()), word.data(),
                                        static_cast<int32_t>(word.size()), &status);
  if (U_FAILURE(status)) return std::string(word);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Moves past the quoted run that starts at `at` with `open`, ending at
// `close`; to the end of the text when it is not closed.
std::size_t skip_past(std::string_view text, std::size_t at, std::string_view close) {
  auto end = text.find(close, at);
  return end == std::string_view::npos ? text.size() : end + close.size();
}

bool is_tag_byte(char byte) {
  return is_ascii_letter(byte) || is_ascii_digit(byte) || byte == '_' || static_cast<unsigned char>(byte) >= 0x80;
}

bool contains(std::initializer_list<std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool any_word(const std::vector<std::string>& words, std::size_t from, std::string_view word) {
  for (std::size_t word_idx = from; word_idx < words.size(); ++word_idx) {
    if (words[word_idx] == word) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (char& byte : out) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return out;
}

SqlSafety high_risk(std::string reason) { return {SqlSafetyLevel::high_risk, std::move(reason)}; }

constexpr std::string_view kUnproven = "Orvane could not prove this statement only adds new objects.";
constexpr std::string_view kNewObject = "Creates a new object; nothing that exists changes.";
constexpr std::string_view kSqlServerIndexBlocks =
    "Blocks writes to the table until the index is built. WITH (ONLINE = ON) does not, on editions that support it.";

constexpr std::array<std::string_view, 15> kWriteWords = {
    "INSERT", "UPDATE", "DELETE", "REPLACE",  "DROP", "TRUNCATE", "ALTER",      "GRANT",
    "REVOKE", "CREATE", "OUTFILE", "DUMPFILE", "FOR", "LOCK",     "SIDE_EFFECT"};

// A CREATE only adds something when no write word appears, other than as part
// of ON DELETE, ON COMMIT DROP or ON CONFLICT.
SqlSafety new_object_test(const std::vector<std::string>& words) {
  if (words.size() > 1 && contains(kWriteWords, words[1])) return high_risk(std::string(kUnproven));
  for (std::size_t word_idx = 2; word_idx < words.size(); ++word_idx) {
    if (!contains(kWriteWords, words[word_idx])) continue;
    const std::string& previous = words[word_idx - 1];
    if (previous != "ON" && previous != "COMMIT" && previous != "CONFLICT") return high_risk(std::string(kUnproven));
  }
  return {SqlSafetyLevel::mutation, std::string(kNewObject)};
}

// The first word from `from` on that is not one of `skipped`; empty if none.
std::string_view object_word(const std::vector<std::string>& words, std::size_t from,
                             std::initializer_list<std::string_view> skipped, std::size_t* found_at = nullptr) {
  for (std::size_t word_idx = from; word_idx < words.size(); ++word_idx) {
    if (contains(skipped, words[word_idx])) continue;
    if (found_at) *found_at = word_idx;
    return words[word_idx];
  }
  return {};
}

SqlSafety classify_drop(const std::vector<std::string>& words, Dialect dialect) {
  std::string_view object = object_word(words, 1, {"FOREIGN", "MATERIALIZED", "TEMPORARY"});
  bool cascade = any_word(words, 1, "CASCADE");
  if (object == "SCHEMA") {
    if ((dialect == Dialect::postgresql && cascade) || dialect == Dialect::mysql) {
      return high_risk("Removes the schema and everything in it.");
    }
    return high_risk("Removes the schema.");
  }
  std::string reason;
  if (object == "TABLE") {
    reason = "Removes the table and every row in it.";
  } else if (object == "INDEX") {
    reason = "Removes the index; queries that use it may slow down.";
  } else if (object == "VIEW") {
    reason = "Removes the view; queries that use it stop working.";
  } else if (object == "TRIGGER") {
    reason = "Removes the trigger, so later writes stop running it.";
  } else if (object == "DATABASE") {
    reason = "Removes the database and everything in it.";
  } else if (object == "ROLE" || object == "USER" || object == "GROUP") {
    reason = "Removes a user or role.";
  } else {
    reason = "Removes a database object.";
  }
  if (dialect == Dialect::postgresql && cascade) {
    reason = fmt::format("{} CASCADE also removes everything that depends on it.", reason);
  }
  return high_risk(std::move(reason));
}

SqlSafety classify_alter(const std::vector<std::string>& words) {
  std::string_view object = object_word(words, 1, {"FOREIGN", "MATERIALIZED"});
  if (object == "TABLE") {
    if (any_word(words, 1, "DROP")) return high_risk("Removes part of the table, such as a column and the data in it.");
    if (any_word(words, 1, "RENAME")) {
      return high_risk("Renames part of the table; queries that use the old name stop working.");
    }
    if (any_word(words, 1, "TYPE") || any_word(words, 1, "MODIFY") || any_word(words, 1, "CHANGE")) {
      return high_risk("Changes a column's definition, which can rewrite the table and fail on existing rows.");
    }
    return high_risk("Changes the table's structure and locks it while it runs.");
  }
  if (object == "ROLE" || object == "USER" || object == "GROUP") return high_risk("Changes a user's or role's access.");
  if (object == "SYSTEM") return high_risk("Changes the server's configuration.");
  if (contains({"VIEW", "TYPE", "INDEX", "EVENT", "SCHEMA", "DOMAIN", "TRIGGER", "DATABASE", "SEQUENCE", "FUNCTION",
                "PROCEDURE"},
               object)) {
    return high_risk(fmt::format("Changes an existing {}.", ascii_lower(object)));
  }
  return high_risk("Changes an existing database object.");
}

SqlSafety classify_create(const std::vector<std::string>& words, Dialect dialect) {
  if (words.size() > 2 && words[1] == "OR" && words[2] == "REPLACE") {
    return high_risk("OR REPLACE overwrites the existing definition, and everything that uses it sees the new one.");
  }
  if (words.size() > 2 && words[1] == "OR" && words[2] == "ALTER") {
    return high_risk("OR ALTER overwrites the existing definition, and everything that uses it sees the new one.");
  }
  std::size_t object_at = 0;
  std::string_view object = object_word(
      words, 1,
      {"TEMP", "LOCAL", "GLOBAL", "UNIQUE", "SPATIAL", "UNLOGGED", "FULLTEXT", "TEMPORARY", "RECURSIVE", "MATERIALIZED"},
      &object_at);
  if (object.empty()) return high_risk(std::string(kUnproven));
  bool online = any_word(words, 1, "ONLINE");

  if (contains({"RULE", "EVENT", "TRIGGER"}, object)) {
    return high_risk("Runs automatically on later changes, so it changes what those writes do.");
  }
  if (contains({"ROLE", "USER", "GROUP"}, object)) return high_risk("Changes who can read or change data.");
  if (object == "POLICY") return high_risk("Changes which rows each role can see or change.");
  if (object == "TABLE") {
    std::vector<std::string> after_create(words.begin() + 1, words.end());
    if (dialect == Dialect::postgresql && attaches_to_table(after_create)) {
      return high_risk("Attaches the new table to an existing one, so queries on that table change.");
    }
    return new_object_test(words);
  }
  if (object == "INDEX") {
    bool concurrently = object_at + 1 < words.size() && words[object_at + 1] == "CONCURRENTLY";
    if (dialect == Dialect::postgresql && !concurrently) {
      return high_risk("Blocks writes to the table until the index is built. CREATE INDEX CONCURRENTLY does not.");
    }
    if (dialect == Dialect::sqlserver && !online) return high_risk(std::string(kSqlServerIndexBlocks));
    return new_object_test(words);
  }
  if (dialect == Dialect::sqlserver && contains({"CLUSTERED", "NONCLUSTERED", "COLUMNSTORE"}, object)) {
    if (online) return SqlSafety{SqlSafetyLevel::mutation, std::string(kNewObject)};
    return high_risk(std::string(kSqlServerIndexBlocks));
  }
  if (dialect == Dialect::sqlserver && contains({"PROC", "PROCEDURE", "FUNCTION"}, object)) {
    return SqlSafety{SqlSafetyLevel::mutation, std::string(kNewObject)};
  }
  if (contains({"VIEW", "TYPE", "SCHEMA", "DOMAIN", "DATABASE", "SEQUENCE"}, object)) return new_object_test(words);
  return high_risk(std::string(kUnproven));
}

}  // namespace

std::vector<std::string> statement_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    char byte = text[at];
    if (byte == '-' && at + 1 < text.size() && text[at + 1] == '-') {
      at = skip_past(text, at + 2, "\n");
    } else if (byte == '/' && at + 1 < text.size() && text[at + 1] == '*') {
      at = skip_past(text, at + 2, "*/");
    } else if (byte == '\'') {
      at = skip_past(text, at + 1, "'");
    } else if (byte == '"') {
      at = skip_past(text, at + 1, "\"");
    } else if (byte == '[') {
      at = skip_past(text, at + 1, "]");
    } else if (byte == '`') {
      at = skip_past(text, at + 1, "`");
    } else if (byte == '$') {
      std::size_t tag_end = at + 1;
      while (tag_end < text.size() && is_tag_byte(text[tag_end])) ++tag_end;
      if (tag_end < text.size() && text[tag_end] == '$') {
        std::string_view tag = text.substr(at, tag_end - at + 1);
        at = skip_past(text, tag_end + 1, tag);
      } else {
        at += 1;
      }
    } else {
      std::size_t next = at;
      UChar32 code_point = code_point_at(text, at, next);
      bool starts = is_ascii_letter(byte) || byte == '_' || (code_point >= 0x80 && is_alphabetic(code_point));
      if (!starts) {
        at = next;
        continue;
      }
      std::size_t word_end = next;
      while (word_end < text.size()) {
        std::size_t after = word_end;
        if (!continues_word(code_point_at(text, word_end, after))) break;
        word_end = after;
      }
      words.push_back(upper_word(text.substr(at, word_end - at)));
      at = word_end;
    }
  }
  return words;
}

SqlStatementClass statement_class(std::string_view statement) {
  std::vector<std::string> words = statement_words(statement);
  if (words.empty()) return SqlStatementClass::other;
  const std::string& first = words.front();
  if (contains({"DROP", "ALTER", "GRANT", "CREATE", "RENAME", "REVOKE", "COMMENT", "REINDEX", "CLUSTER", "REFRESH",
                "TRUNCATE"},
               first)) {
    return SqlStatementClass::ddl;
  }
  if (contains({"MERGE", "INSERT", "UPDATE", "DELETE", "UPSERT", "REPLACE"}, first)) return SqlStatementClass::dml;
  if (first == "WITH") {
    for (std::size_t word_idx = 1; word_idx < words.size(); ++word_idx) {
      if (contains({"MERGE", "INSERT", "UPDATE", "DELETE"}, words[word_idx])) return SqlStatementClass::dml;
    }
  }
  return SqlStatementClass::other;
}

bool attaches_to_table(const std::vector<std::string>& words) {
  for (std::size_t word_idx = 0; word_idx < words.size(); ++word_idx) {
    if (words[word_idx] == "INHERITS") return true;
    if (words[word_idx] == "PARTITION" && word_idx + 1 < words.size() && words[word_idx + 1] == "OF") return true;
  }
  return false;
}

std::optional<SqlSafety> classify_definition(const std::vector<std::string>& words, Dialect dialect) {
  if (words.empty()) return std::nullopt;
  const std::string& first = words.front();
  if (first == "DROP") return classify_drop(words, dialect);
  if (first == "TRUNCATE") {
    if (dialect == Dialect::postgresql && any_word(words, 1, "CASCADE")) {
      return high_risk("Deletes every row in the table. CASCADE also empties the tables that reference it.");
    }
    return high_risk("Deletes every row in the table.");
  }
  if (first == "GRANT" || first == "REVOKE") return high_risk("Changes who can read or change data.");
  if (first == "RENAME") return high_risk("Renames a table; queries that use the old name stop working.");
  if (first == "COMMENT") {
    if (dialect != Dialect::postgresql) return std::nullopt;
    return SqlSafety{SqlSafetyLevel::mutation, "Changes an object's comment."};
  }
  if (first == "ALTER") return classify_alter(words);
  if (first == "CREATE") return classify_create(words, dialect);
  return std::nullopt;
}

}  // namespace orvane::sql_risk
