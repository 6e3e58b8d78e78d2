// The CHECK clauses of a SQLite CREATE TABLE text, found by one scan over its
// bytes (see mod.hpp).
#include <string>
#include <vector>

#include "core/engine_catalog/mod.hpp"

namespace orvane::engine_catalog {
namespace {

bool is_word_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool is_word_part(unsigned char c) { return is_word_start(c) || c == '$'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_keyword(const std::string& word, std::string_view keyword) {
  // A quoted word carries a leading 0x00 byte, so it never matches.
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The end of a quoted run that starts at `open` (the opening quote) and is
// closed by `close`, where a doubled closing character stands for one when
// `doubling` is set. Fills `text` with the unquoted content; answers the
// position after the closing character (or the end of the input).
std::size_t read_quoted(std::string_view sql, std::size_t open, char close, bool doubling, std::string* text) {
  std::size_t i = open + 1;
  while (i < sql.size()) {
    if (sql[i] == close) {
      if (doubling && i + 1 < sql.size() && sql[i + 1] == close) {
        if (text) *text += close;
        i += 2;
        continue;
      }
      return i + 1;
    }
    if (text) *text += sql[i];
    ++i;
  }
  return sql.size();
}

}  // namespace

std::vector<CheckClause> check_clauses(std::string_view sql) {
  std::vector<CheckClause> clauses;
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'') {
      i = read_quoted(sql, i, '\'', true, nullptr);
    } else if (c == '"' || c == '`' || c == '[') {
      std::string word(1, '\0');
      i = c == '[' ? read_quoted(sql, i, ']', false, &word) : read_quoted(sql, i, c, true, &word);
      words.push_back(std::move(word));
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i + 2);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (is_word_start(static_cast<unsigned char>(c))) {
      std::size_t start = i;
      while (i < n && is_word_part(static_cast<unsigned char>(sql[i]))) ++i;
      words.emplace_back(sql.substr(start, i - start));
    } else if (c == '(' && !words.empty() && is_keyword(words.back(), "check")) {
      std::size_t depth = 1;
      std::size_t j = i + 1;
      while (j < n) {
        const char d = sql[j];
        if (d == '\'' || d == '"' || d == '`') {
          std::size_t close = sql.find(d, j + 1);
          j = close == std::string_view::npos ? n : close + 1;
          continue;
        }
        if (d == '(') ++depth;
        if (d == ')' && --depth == 0) break;
        ++j;
      }
      CheckClause clause;
      clause.expression = std::string(trim(sql.substr(i + 1, std::min(j, n) - (i + 1))));
      if (words.size() >= 3 && is_keyword(words[words.size() - 3], "constraint")) {
        std::string name = words[words.size() - 2];
        if (!name.empty() && name.front() == '\0') name.erase(0, 1);
        clause.name = std::move(name);
      }
      clauses.push_back(std::move(clause));
      words.clear();
      i = j < n ? j + 1 : n;
    } else if (c == '(' || c == ')' || c == ',') {
      words.clear();
      ++i;
    } else {
      ++i;
    }
  }
  return clauses;
}

}  // namespace orvane::engine_catalog
