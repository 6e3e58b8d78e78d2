// Placeholder scanning, attaching, listing and values. See sql_parameters.hpp.
//
// The scanner reads bytes. Per dialect it differs in comments ("#" in MySQL,
// nesting block comments in PostgreSQL and SQL Server), strings (backslash
// escapes in MySQL and PostgreSQL E-strings), quoted identifiers ("..", `..`,
// [..]) and placeholder forms ($1 and :name in PostgreSQL, ? in MySQL and
// SQLite, @name in SQL Server; :name everywhere).
#include "core/sql_parameters/sql_parameters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/text/unicode.hpp"

namespace orvane::sql_parameters {

namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// A character that continues an identifier: letter, digit, "_", "$" or a
// byte of a non-ASCII character.
bool is_identifier_byte(unsigned char c) { return is_ascii_letter(c) || is_digit(c) || c == '_' || c == '$' || c >= 0x80; }
bool is_word_start(unsigned char c) { return is_ascii_letter(c) || c == '_' || c >= 0x80; }
bool is_name_byte(unsigned char c) { return is_ascii_letter(c) || is_digit(c) || c == '_'; }

std::string ascii_lower(std::string_view text) { return text::ascii_lower(text); }

class Scanner {
 public:
  Scanner(std::string_view text, ParameterDialect dialect) : text_(text), dialect_(dialect) {}

  std::vector<Token> run() {
    while (pos_ < text_.size()) {
      if (!step()) break;  // an unterminated item swallows the rest
    }
    return std::move(tokens_);
  }

 private:
  unsigned char at(std::size_t pos) const { return pos < text_.size() ? static_cast<unsigned char>(text_[pos]) : 0; }
  bool has(std::size_t pos) const { return pos < text_.size(); }
  bool starts(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  void symbol() {
    tokens_.push_back({TokenKind::symbol, pos_, pos_ + 1, text_[pos_]});
    ++pos_;
  }
  void placeholder(std::size_t end) {
    tokens_.push_back({TokenKind::placeholder, pos_, end, 0});
    pos_ = end;
  }

  // Skips a line comment; false at the end of the text.
  bool line_comment() {
    const std::size_t line_end = text_.find('\n', pos_);
    if (line_end == std::string_view::npos) return false;
    pos_ = line_end + 1;
    return true;
  }

  bool block_comment(bool nesting) {
    std::size_t depth = 1;
    std::size_t pos = pos_ + 2;
    while (pos + 1 < text_.size()) {
      if (nesting && text_[pos] == '/' && text_[pos + 1] == '*') {
        ++depth;
        pos += 2;
      } else if (text_[pos] == '*' && text_[pos + 1] == '/') {
        pos += 2;
        if (--depth == 0) {
          pos_ = pos;
          return true;
        }
      } else {
        ++pos;
      }
    }
    return false;
  }

  // Skips a quoted item that ends at `close`; a doubled `close` stays inside,
  // and with `backslash` a backslash escapes the next byte.
  bool quoted(char close, bool backslash) {
    std::size_t pos = pos_ + 1;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (backslash && c == '\\') {
        pos += 2;
      } else if (c == close) {
        if (at(pos + 1) == static_cast<unsigned char>(close)) {
          pos += 2;
        } else {
          pos_ = pos + 1;
          return true;
        }
      } else {
        ++pos;
      }
    }
    return false;
  }

  // A PostgreSQL E-string: the quote follows an E or e that stands alone.
  bool escape_string_quote() const {
    if (pos_ == 0) return false;
    const unsigned char letter = at(pos_ - 1);
    if (letter != 'E' && letter != 'e') return false;
    return pos_ == 1 || !is_identifier_byte(at(pos_ - 2));
  }

  // At "$" not followed by a digit: a dollar quote when a tag and a second
  // "$" follow (skipped to its closing delimiter), else a symbol.
  bool dollar() {
    std::size_t pos = pos_ + 1;
    if (has(pos) && is_word_start(at(pos))) {
      while (has(pos) && (is_word_start(at(pos)) || is_digit(at(pos)))) ++pos;
    }
    if (at(pos) != '$') {
      symbol();
      return true;
    }
    const std::string_view delimiter = text_.substr(pos_, pos + 1 - pos_);
    const std::size_t close = text_.find(delimiter, pos + 1);
    if (close == std::string_view::npos) return false;
    pos_ = close + delimiter.size();
    return true;
  }

  void colon() {
    const bool after_name = pos_ > 0 && (is_identifier_byte(at(pos_ - 1)) || at(pos_ - 1) == '.' ||
                                         at(pos_ - 1) == ':' || at(pos_ - 1) == '[');
    if (!after_name && has(pos_ + 1) && (is_ascii_letter(at(pos_ + 1)) || at(pos_ + 1) == '_')) {
      std::size_t end = pos_ + 1;
      while (has(end) && is_name_byte(at(end))) ++end;
      placeholder(end);
    } else {
      symbol();
    }
  }

  void at_sign() {
    if (at(pos_ + 1) == '@') {
      std::size_t end = pos_ + 2;
      while (has(end) && is_name_byte(at(end))) ++end;
      pos_ = end;
      return;
    }
    const bool after_name = pos_ > 0 && is_identifier_byte(at(pos_ - 1));
    if (!after_name && has(pos_ + 1) && (is_ascii_letter(at(pos_ + 1)) || at(pos_ + 1) == '_')) {
      std::size_t end = pos_ + 1;
      while (has(end) && is_name_byte(at(end))) ++end;
      placeholder(end);
    } else {
      symbol();
    }
  }

  // One rule at the current position; false when an unterminated item ends
  // the scan.
  bool step() {
    const unsigned char c = at(pos_);
    const bool pg = dialect_ == ParameterDialect::postgres;
    const bool mysql = dialect_ == ParameterDialect::mysql;
    const bool sqlite = dialect_ == ParameterDialect::sqlite;
    const bool sqlserver = dialect_ == ParameterDialect::sqlserver;
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      ++pos_;
      return true;
    }
    if (starts("--")) return line_comment();
    if (c == '#') {
      if (mysql) return line_comment();
      symbol();
      return true;
    }
    if (starts("/*")) return block_comment(pg || sqlserver);
    if (c == '\'') return quoted('\'', mysql || (pg && escape_string_quote()));
    if (c == '"') return quoted('"', mysql);
    if (c == '`') {
      if (mysql || sqlite) return quoted('`', false);
      symbol();
      return true;
    }
    if (c == '[') {
      if (sqlite || sqlserver) return quoted(']', false);
      symbol();
      return true;
    }
    if (c == '$') {
      if (!pg) {
        symbol();
        return true;
      }
      if (is_digit(at(pos_ + 1))) {
        std::size_t end = pos_ + 1;
        while (has(end) && is_digit(at(end))) ++end;
        placeholder(end);
        return true;
      }
      return dollar();
    }
    if (c == ':') {
      colon();
      return true;
    }
    if (c == '?') {
      if (mysql) {
        placeholder(pos_ + 1);
      } else if (sqlite && is_digit(at(pos_ + 1))) {
        symbol();
        while (has(pos_) && is_digit(at(pos_))) ++pos_;
      } else if (sqlite) {
        placeholder(pos_ + 1);
      } else {
        symbol();
      }
      return true;
    }
    if (c == '@') {
      if (sqlserver) {
        at_sign();
      } else {
        symbol();
      }
      return true;
    }
    if (is_word_start(c)) {
      std::size_t end = pos_ + 1;
      while (has(end) && is_identifier_byte(at(end))) ++end;
      tokens_.push_back({TokenKind::word, pos_, end, 0});
      pos_ = end;
      return true;
    }
    if (is_digit(c)) {
      while (has(pos_) && (is_digit(at(pos_)) || is_ascii_letter(at(pos_)) || at(pos_) == '_' || at(pos_) == '.'))
        ++pos_;
      return true;
    }
    symbol();
    return true;
  }

  std::string_view text_;
  ParameterDialect dialect_;
  std::size_t pos_ = 0;
  std::vector<Token> tokens_;
};

bool is_symbol(const Token& token, char c) { return token.kind == TokenKind::symbol && token.symbol == c; }

// The declared variables (lower-cased, without "@") of a SQL Server text.
std::set<std::string> declared_variables(std::string_view sql) {
  static const std::set<std::string, std::less<>> kEndsDeclare = {
      "IF",     "SET",    "USE",    "EXEC",   "WITH",   "OPEN",   "DROP",   "MERGE",   "WHILE",    "BEGIN",
      "PRINT",  "FETCH",  "CLOSE",  "ALTER",  "THROW",  "SELECT", "INSERT", "UPDATE",  "DELETE",   "RETURN",
      "CREATE", "EXECUTE", "TRUNCATE", "DEALLOCATE"};
  std::set<std::string> declared;
  bool in_declare = false;
  bool expecting = false;
  long depth = 0;
  for (const Token& token : tokens(sql, ParameterDialect::sqlserver)) {
    switch (token.kind) {
      case TokenKind::word: {
        const std::string word = upper(sql, token.start, token.end);
        if (word == "DECLARE") {
          in_declare = true;
          depth = 0;
          expecting = true;
        } else {
          expecting = false;
          if (in_declare && depth == 0 && kEndsDeclare.contains(word)) in_declare = false;
        }
        break;
      }
      case TokenKind::symbol:
        if (token.symbol == '(') {
          ++depth;
        } else if (token.symbol == ')') {
          --depth;
        } else if (token.symbol == ',') {
          if (in_declare && depth == 0) expecting = true;
        } else if (token.symbol == ';') {
          in_declare = false;
          expecting = false;
        }
        break;
      case TokenKind::placeholder:
        if (in_declare && expecting && sql[token.start] == '@')
          declared.insert(ascii_lower(sql.substr(token.start + 1, token.end - token.start - 1)));
        expecting = false;
        break;
    }
  }
  return declared;
}

bool is_number_word(const std::string& word) {
  return word == "TOP" || word == "NEXT" || word == "LIMIT" || word == "FIRST" || word == "OFFSET";
}

// The placeholders of one statement, "?" keys not yet numbered.
std::vector<Placeholder> find_placeholders(std::string_view text, ParameterDialect dialect,
                                           const std::set<std::string>& declared) {
  std::vector<Placeholder> found;
  const std::vector<Token> scanned = tokens(text, dialect);
  const auto first_word =
      std::find_if(scanned.begin(), scanned.end(), [](const Token& token) { return token.kind == TokenKind::word; });
  std::string first;
  if (first_word != scanned.end()) first = upper(text, first_word->start, first_word->end);
  if (first == "DO" || first == "ALTER" || first == "CREATE" || first == "PREPARE" || first == "DEALLOCATE")
    return found;
  const bool exec_statement = dialect == ParameterDialect::sqlserver && (first == "EXEC" || first == "EXECUTE");

  for (std::size_t token_idx = 0; token_idx < scanned.size(); ++token_idx) {
    const Token& token = scanned[token_idx];
    if (token.kind != TokenKind::placeholder) continue;
    const std::string_view written = text.substr(token.start, token.end - token.start);
    Placeholder placeholder;
    if (written[0] == '$') {
      std::uint32_t number = 0;
      const auto [ptr, error] = std::from_chars(written.data() + 1, written.data() + written.size(), number);
      if (error != std::errc() || ptr != written.data() + written.size()) number = 0;
      placeholder.key = "$" + std::to_string(number);
      placeholder.label = placeholder.key;
    } else if (written == "?") {
      placeholder.key = "?";
      placeholder.label = "?";
    } else if (written[0] == '@') {
      const std::string name = ascii_lower(written.substr(1));
      if (declared.contains(name)) continue;
      if (exec_statement && token_idx + 1 < scanned.size() && is_symbol(scanned[token_idx + 1], '=')) continue;
      placeholder.key = "@" + name;
      placeholder.label = std::string(written);
    } else {
      placeholder.key = std::string(written);
      placeholder.label = std::string(written);
    }

    bool number_context = false;
    if (token_idx >= 1) {
      const Token& previous = scanned[token_idx - 1];
      if (previous.kind == TokenKind::word && is_number_word(upper(text, previous.start, previous.end))) {
        number_context = true;
      } else if (is_symbol(previous, '(') && token_idx >= 2 && scanned[token_idx - 2].kind == TokenKind::word &&
                 upper(text, scanned[token_idx - 2].start, scanned[token_idx - 2].end) == "TOP") {
        number_context = true;
      }
    }
    if (dialect == ParameterDialect::postgres && text.substr(token.end).starts_with("::")) {
      std::size_t end = token.end + 2;
      while (end < text.size() && is_name_byte(static_cast<unsigned char>(text[end]))) ++end;
      if (end > token.end + 2) placeholder.cast = ascii_lower(text.substr(token.end + 2, end - token.end - 2));
    }
    placeholder.numeric = number_context || (placeholder.cast && is_numeric_type(*placeholder.cast));
    placeholder.start = token.start;
    placeholder.end = token.end;
    found.push_back(std::move(placeholder));
  }
  return found;
}

// A number value: an integer, or number text, or nothing when it is neither.
std::optional<PlaceholderValue> number_value(std::string_view written) {
  const std::string_view trimmed = text::trim_unicode_space(written);
  if (trimmed.empty()) return std::nullopt;
  std::string_view digits = trimmed;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return is_digit(c); })) {
    // from_chars takes a "-" but not a "+".
    const std::string_view signed_digits = trimmed[0] == '+' ? trimmed.substr(1) : trimmed;
    std::int64_t integer = 0;
    const auto [ptr, error] =
        std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), integer);
    if (error == std::errc() && ptr == signed_digits.data() + signed_digits.size()) return PlaceholderValue(integer);
  }
  const bool has_digit = std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return is_digit(c); });
  const bool number_bytes = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  });
  if (!has_digit || !number_bytes) return std::nullopt;
  std::string_view mantissa = trimmed;
  if (mantissa[0] == '+') {
    mantissa.remove_prefix(1);
    if (mantissa.empty() || mantissa[0] == '+' || mantissa[0] == '-') return std::nullopt;
  }
  double parsed = 0;
  const auto [ptr, error] = std::from_chars(mantissa.data(), mantissa.data() + mantissa.size(), parsed);
  if (error != std::errc() || ptr != mantissa.data() + mantissa.size() || !std::isfinite(parsed)) return std::nullopt;
  return PlaceholderValue(NumberText{std::string(trimmed)});
}

}  // namespace

std::vector<Token> tokens(std::string_view text, ParameterDialect dialect) { return Scanner(text, dialect).run(); }

std::string upper(std::string_view text, std::size_t start, std::size_t end) {
  start = std::min(start, text.size());
  end = std::clamp(end, start, text.size());
  std::string slice(text.substr(start, end - start));
  for (char& c : slice)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return slice;
}

void attach_placeholders(std::vector<PreparedSqlInternalStatement>& statements, std::string_view sql,
                         ParameterDialect dialect) {
  std::set<std::string> declared;
  if (dialect == ParameterDialect::sqlserver) declared = declared_variables(sql);
  std::uint64_t question_marks = 0;
  for (PreparedSqlInternalStatement& statement : statements) {
    std::vector<Placeholder> found = find_placeholders(statement.text, dialect, declared);
    for (Placeholder& placeholder : found) {
      if (placeholder.key != "?") continue;
      placeholder.key = "?" + std::to_string(++question_marks);
      placeholder.label = placeholder.key;
    }
    statement.placeholders = std::move(found);
  }
}

std::vector<std::string> unique_keys(const std::vector<Placeholder>& placeholders) {
  std::vector<std::string> keys;
  std::set<std::string_view> seen;
  for (const Placeholder& placeholder : placeholders)
    if (seen.insert(placeholder.key).second) keys.push_back(placeholder.key);
  return keys;
}

std::vector<SqlParameterInfo> parameter_infos(const std::vector<PreparedSqlInternalStatement>& statements,
                                              const TypeHints& hints) {
  std::vector<SqlParameterInfo> infos;
  std::set<std::string_view> seen;
  for (const PreparedSqlInternalStatement& statement : statements) {
    for (const Placeholder& placeholder : statement.placeholders) {
      if (!seen.insert(placeholder.key).second) continue;
      SqlParameterInfo info;
      info.key = placeholder.key;
      info.label = placeholder.label;
      info.numeric = placeholder.numeric;
      if (const auto hint = hints.find(placeholder.key); hint != hints.end()) {
        info.type_name.emplace(hint->second.label);
        info.numeric = info.numeric || hint->second.numeric;
      } else if (placeholder.cast) {
        info.type_name.emplace(*placeholder.cast);
      }
      infos.push_back(std::move(info));
    }
  }
  return infos;
}

Status<> apply_values(std::vector<PreparedSqlInternalStatement>& statements,
                      const std::vector<SqlParameterValue>& values) {
  std::unordered_map<std::string_view, const SqlParameterValue*> by_key;
  for (const SqlParameterValue& value : values) by_key[value.key] = &value;
  for (PreparedSqlInternalStatement& statement : statements) {
    for (Placeholder& placeholder : statement.placeholders) {
      const auto found = by_key.find(placeholder.key);
      if (found == by_key.end())
        return fail(CommandError(CommandErrorCode::sql_statement_invalid,
                                 "Enter a value for " + placeholder.label + " to run this SQL."));
      const SqlParameterValue& supplied = *found->second;
      switch (supplied.kind) {
        case SqlParameterKind::null:
          placeholder.value = NullValue{};
          break;
        case SqlParameterKind::text:
          placeholder.value = supplied.value.value_or(std::string());
          break;
        case SqlParameterKind::number: {
          std::optional<PlaceholderValue> number = number_value(supplied.value.value_or(std::string()));
          if (!number)
            return fail(CommandError(CommandErrorCode::sql_statement_invalid, placeholder.label + " needs a number."));
          placeholder.value = std::move(*number);
          break;
        }
      }
    }
  }
  return ok();
}

std::string replace_placeholders(std::string_view text, const std::vector<Placeholder>& placeholders,
                                 const ReplacementRule& rule) {
  std::vector<const Placeholder*> ordered;
  ordered.reserve(placeholders.size());
  for (const Placeholder& placeholder : placeholders) ordered.push_back(&placeholder);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Placeholder* a, const Placeholder* b) { return a->start < b->start; });
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Placeholder* placeholder : ordered) {
    if (placeholder->start < copied || placeholder->start > placeholder->end || placeholder->end > text.size())
      continue;
    out.append(text.substr(copied, placeholder->start - copied));
    out += rule(*placeholder);
    copied = placeholder->end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string numbered_sql(const PreparedSqlInternalStatement& statement) {
  const std::vector<std::string> keys = unique_keys(statement.placeholders);
  return replace_placeholders(statement.text, statement.placeholders, [&keys](const Placeholder& placeholder) {
    const auto position = std::find(keys.begin(), keys.end(), placeholder.key) - keys.begin();
    return "$" + std::to_string(position + 1);
  });
}

bool is_numeric_type(std::string_view type_name) {
  static constexpr std::string_view kNumeric[] = {"int",    "oid",    "int2",   "int4",    "int8",    "real",
                                                   "float",  "money",  "bigint", "float4",  "float8",  "double",
                                                   "integer", "numeric", "decimal", "smallint"};
  return std::find(std::begin(kNumeric), std::end(kNumeric), type_name) != std::end(kNumeric);
}

}  // namespace orvane::sql_parameters
