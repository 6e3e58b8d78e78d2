// SQL redaction: a tokenizer per dialect, a walk over the tokens that finds
// the literals in secret positions, and the inspection of every other
// literal (nested SQL, conninfo texts, URLs).
#include "core/sql_secrets/redact.hpp"

#include <algorithm>

#include "core/sql_secrets/patterns.hpp"
#include "core/text/unicode.hpp"

namespace orvane::sql_secrets {
namespace {

constexpr std::string_view kRedacted = "<redacted>";

bool is_ascii_letter(unsigned char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }
bool is_ascii_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
bool is_word_start(unsigned char byte) { return is_ascii_letter(byte) || byte == '_' || byte >= 0x80; }
bool is_word_byte(unsigned char byte) {
  return is_ascii_letter(byte) || is_ascii_digit(byte) || byte == '_' || byte == '$' || byte >= 0x80;
}
bool is_dollar_tag_byte(unsigned char byte) {
  return is_ascii_letter(byte) || is_ascii_digit(byte) || byte == '_' || byte >= 0x80;
}
// The white space the tokenizer skips (a vertical tab is punctuation).
bool is_skipped_space(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}
bool is_ascii_space(unsigned char byte) { return is_skipped_space(byte) || byte == '\v'; }

char ascii_upper(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte; }

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& byte : result) byte = ascii_upper(byte);
  return result;
}

bool contains_ascii_ci(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.size() > text.size()) return false;
  const auto found = std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                                 [](char a, char b) { return ascii_upper(a) == ascii_upper(b); });
  return found != text.end();
}

// The end of a quoted run whose opening quote ends before `pos`: after the
// closing quote, or the end of the text. A doubled quote stands for one;
// with backslash escapes a backslash takes the next byte with it.
std::size_t scan_quoted(std::string_view sql, std::size_t pos, char quote, bool backslash_escapes) {
  while (pos < sql.size()) {
    const char byte = sql[pos];
    if (backslash_escapes && byte == '\\') {
      pos = std::min(pos + 2, sql.size());
      continue;
    }
    if (byte == quote) {
      if (pos + 1 < sql.size() && sql[pos + 1] == quote) {
        pos += 2;
        continue;
      }
      return pos + 1;
    }
    ++pos;
  }
  return sql.size();
}

// For a word directly followed by a single quote: whether it opens a
// literal in the dialect, and whether that literal takes backslash escapes.
std::optional<bool> literal_prefix(std::string_view word_text, SecretDialect dialect) {
  const std::string word_upper = upper(word_text);
  switch (dialect) {
    case SecretDialect::postgresql:
      if (word_upper == "B" || word_upper == "N" || word_upper == "X") return false;
      if (word_upper == "E") return true;
      return std::nullopt;
    case SecretDialect::mysql:
      if (word_upper == "B" || word_upper == "N" || word_upper == "X" || word_text.starts_with('_')) return true;
      return std::nullopt;
    case SecretDialect::sqlite:
      if (word_upper == "X") return false;
      return std::nullopt;
    case SecretDialect::sqlserver:
      if (word_upper == "N") return false;
      return std::nullopt;
  }
  return std::nullopt;
}

// The token at or after `pos`, which moves past it; none at the end.
std::optional<Token> next_token(std::string_view sql, SecretDialect dialect, std::size_t& pos);

// The statement shapes that make a literal secret, and the literal checks.
class Redactor {
 public:
  Redactor(std::string_view sql, SecretDialect dialect, unsigned depth, bool mentions)
      : sql_(sql), dialect_(dialect), depth_(depth), mentions_(mentions) {}

  std::optional<std::string> run();

 private:
  struct Frame {
    // The secret argument positions of a PostgreSQL format call, sorted;
    // none for any other parenthesis.
    std::optional<std::vector<std::size_t>> secret_positions;
    std::size_t commas = 0;
  };
  struct Replacement {
    std::size_t start;
    std::size_t end;
    std::string text;
  };

  std::string_view text_of(const Token& token) const { return sql_.substr(token.start, token.end - token.start); }
  std::string_view text_of(std::size_t token_idx) const { return text_of(tokens_[token_idx]); }
  bool is_punct(std::size_t token_idx, char byte) const {
    return tokens_[token_idx].kind == TokenKind::punctuation && tokens_[token_idx].first == byte;
  }
  std::optional<std::string> word_at(std::size_t token_idx) const { return word(sql_, tokens_[token_idx]); }
  bool is_word(std::size_t token_idx, std::string_view upper_text) const {
    const std::string_view text = text_of(token_idx);
    return tokens_[token_idx].kind == TokenKind::word && text.size() == upper_text.size() &&
           std::equal(text.begin(), text.end(), upper_text.begin(), [](char a, char b) { return ascii_upper(a) == b; });
  }
  std::string literal_value(std::size_t token_idx) const {
    return literal_parts(text_of(token_idx), dialect_ == SecretDialect::mysql).value;
  }

  // The word before at most two "=" or "(" tokens ending at `last` (which
  // is within the statement), if that token is a word or quoted identifier.
  std::optional<std::string> word_before_assignment(std::size_t last) const {
    std::size_t idx = last + 1;
    for (int skipped = 0; skipped <= 2; ++skipped) {
      if (idx == statement_start_) return std::nullopt;
      --idx;
      if (skipped < 2 && (is_punct(idx, '=') || is_punct(idx, '('))) continue;
      return word_at(idx);
    }
    return std::nullopt;
  }

  bool statement_is_set_password() const {
    return statement_start_ + 1 < tokens_.size() && is_word(statement_start_, "SET") &&
           is_word(statement_start_ + 1, "PASSWORD");
  }

  std::vector<std::size_t> format_secret_positions(const Token& template_literal) const;
  bool is_format_argument(std::size_t literal_idx, bool& secret) const;
  bool literal_is_secret(std::size_t literal_idx) const;
  bool concatenated_after_password(std::size_t literal_idx) const;
  void secret_literal(std::size_t literal_idx);
  void other_literal(std::size_t literal_idx);
  // nullopt: could not tell.
  std::optional<bool> is_placeholder(std::string_view value) const {
    return pattern_matches(Pattern::format_placeholder, text::trim_unicode_space(value));
  }
  void replace_whole(std::size_t token_idx) {
    replacements_.push_back({tokens_[token_idx].start, tokens_[token_idx].end, std::string(kRedacted)});
  }

  std::string_view sql_;
  SecretDialect dialect_;
  unsigned depth_;
  bool mentions_;
  // The tokens of the current statement only: nothing looks further back,
  // so a long script never holds more than one statement's tokens.
  std::vector<Token> tokens_;

  // Always 0 (tokens_ begins with the statement); kept to state the limit
  // of every look back.
  std::size_t statement_start_ = 0;
  bool identified_ = false;
  std::vector<Frame> frames_;
  std::vector<Replacement> replacements_;
  // The index of the latest literal found in a secret position, if any.
  // A literal right after it continues it: PostgreSQL joins string
  // constants separated by a line break, MySQL any adjacent ones, so
  // PASSWORD 'abc' 'def' sets the password "abcdef".
  std::optional<std::size_t> secret_literal_idx_;
};

std::vector<std::size_t> Redactor::format_secret_positions(const Token& template_literal) const {
  const LiteralParts parts = literal_parts(text_of(template_literal), false);
  const std::string& format = parts.value;
  std::vector<std::size_t> secret;
  std::size_t next_argument = 0;
  std::size_t previous_end = 0;
  std::size_t pos = 0;
  while (pos < format.size()) {
    const std::size_t percent = format.find('%', pos);
    if (percent == std::string::npos) break;
    std::size_t cursor = percent + 1;
    if (cursor < format.size() && format[cursor] == '%') {
      pos = cursor + 1;
      continue;
    }
    // Optional position: digits and a dollar sign.
    std::optional<std::size_t> position;
    std::size_t digits_end = cursor;
    while (digits_end < format.size() && is_ascii_digit(format[digits_end])) ++digits_end;
    if (digits_end > cursor && digits_end < format.size() && format[digits_end] == '$') {
      std::size_t number = 0;
      for (std::size_t idx = cursor; idx < digits_end; ++idx) {
        // Saturate: no statement has that many arguments.
        number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(format[idx] - '0'), 1'000'000'000);
      }
      position = number;
      cursor = digits_end + 1;
    }
    if (cursor < format.size() && format[cursor] == '-') ++cursor;
    bool star_width = false;
    if (cursor < format.size() && format[cursor] == '*') {
      star_width = true;
      ++cursor;
    } else {
      while (cursor < format.size() && is_ascii_digit(format[cursor])) ++cursor;
    }
    if (cursor >= format.size()) break;
    const char type = format[cursor];
    pos = cursor + 1;
    if (type != 'I' && type != 'L' && type != 's') continue;

    std::size_t argument = 0;
    if (position && *position >= 1) {
      argument = *position - 1;
    } else {
      if (star_width) ++next_argument;
      argument = next_argument;
    }
    next_argument = argument + 1;
    if (ends_with_password(std::string_view(format).substr(previous_end, percent - previous_end))) {
      secret.push_back(argument);
    }
    previous_end = pos;
  }
  std::sort(secret.begin(), secret.end());
  secret.erase(std::unique(secret.begin(), secret.end()), secret.end());
  return secret;
}

// Whether the literal is an argument of a format call (after a comma in a
// format frame), and if so whether its position is a secret one.
bool Redactor::is_format_argument(std::size_t literal_idx, bool& secret) const {
  secret = false;
  if (literal_idx == 0 || !is_punct(literal_idx - 1, ',') || frames_.empty()) return false;
  const Frame& top = frames_.back();
  if (!top.secret_positions) return false;
  if (top.commas >= 1) {
    secret = std::binary_search(top.secret_positions->begin(), top.secret_positions->end(), top.commas - 1);
  }
  return true;
}

// PostgreSQL: 'ALTER ROLE x PASSWORD ' || quote_literal('secret').
bool Redactor::concatenated_after_password(std::size_t literal_idx) const {
  bool bar_seen = false;
  std::size_t idx = literal_idx;
  while (idx > statement_start_) {
    --idx;
    const Token& token = tokens_[idx];
    if (is_punct(idx, '(') || is_word(idx, "QUOTE_LITERAL") || is_word(idx, "QUOTE_NULLABLE")) continue;
    if (is_punct(idx, '|')) {
      bar_seen = true;
      continue;
    }
    if (token.kind == TokenKind::string_literal && bar_seen) return ends_with_password(literal_value(idx));
    return false;
  }
  return false;
}

bool Redactor::literal_is_secret(std::size_t literal_idx) const {
  bool format_secret = false;
  const bool format_argument = is_format_argument(literal_idx, format_secret);
  if (format_secret) return true;

  std::size_t before = literal_idx - 1;
  // MySQL: a character-set introducer written apart from its literal.
  if (dialect_ == SecretDialect::mysql && tokens_[before].kind == TokenKind::word &&
      text_of(before).starts_with('_')) {
    if (before == statement_start_) return false;
    --before;
  }
  if (secret_literal_idx_ == before) return true;

  if (const std::optional<std::string> clause = word_before_assignment(before)) {
    if (clause->size() >= 8 && clause->ends_with("PASSWORD")) return true;
    if (dialect_ == SecretDialect::sqlserver && *clause == "SECRET") return true;
    if (dialect_ == SecretDialect::sqlite &&
        (*clause == "KEY" || *clause == "REKEY" || *clause == "HEXKEY" || *clause == "HEXREKEY")) {
      return true;
    }
  }

  if (dialect_ == SecretDialect::mysql) {
    if (identified_ && (is_word(before, "BY") || is_word(before, "AS") || is_word(before, "USING"))) return true;
    if (is_word(before, "REPLACE") && (identified_ || statement_is_set_password())) return true;
    if (is_punct(before, '=') && statement_is_set_password()) return true;
  }

  if (dialect_ == SecretDialect::postgresql && !format_argument) return concatenated_after_password(literal_idx);
  return false;
}

void Redactor::secret_literal(std::size_t literal_idx) {
  const std::string value = literal_value(literal_idx);
  const std::string_view trimmed = text::trim_unicode_space(value);
  if (trimmed.empty()) return other_literal(literal_idx);
  const std::optional<bool> placeholder = is_placeholder(trimmed);
  // A template placeholder such as %L holds no secret itself; when the
  // engine cannot tell, the literal is hidden.
  if (placeholder && *placeholder) return other_literal(literal_idx);
  replace_whole(literal_idx);
}

void Redactor::other_literal(std::size_t literal_idx) {
  const LiteralParts parts = literal_parts(text_of(literal_idx), dialect_ == SecretDialect::mysql);
  std::string value = parts.value;
  const bool has_passw = contains_ascii_ci(value, "passw");

  bool mentions_password = false;
  if (has_passw || contains_ascii_ci(value, "identified")) {
    const std::optional<bool> found = pattern_matches(Pattern::mentions_password, value);
    if (!found) return replace_whole(literal_idx);
    mentions_password = *found;
  }

  if (mentions_ && !mentions_password) {
    const std::string_view trimmed = text::trim_unicode_space(value);
    if (!trimmed.empty()) {
      const std::optional<bool> placeholder = is_placeholder(trimmed);
      if (!placeholder || !*placeholder) return replace_whole(literal_idx);
    }
  }

  bool changed = false;
  if (value.find_first_of("\"$'") != std::string::npos) {
    if (depth_ < kMaxNestingDepth) {
      std::optional<std::string> inner =
          redact_nested(value, dialect_, depth_ + 1, dialect_ == SecretDialect::postgresql && mentions_password);
      if (inner) {
        value = std::move(*inner);
        changed = true;
      }
    } else if (mentions_password) {
      return replace_whole(literal_idx);
    }
  }

  if (has_passw) {
    std::optional<std::string> masked = pattern_replace_all(Pattern::conninfo_password, value);
    if (!masked) return replace_whole(literal_idx);
    if (*masked != value) {
      value = std::move(*masked);
      changed = true;
    }
  }
  if (value.find("://") != std::string::npos) {
    for (const Pattern pattern : {Pattern::url_credentials, Pattern::url_credentials_to_last_at}) {
      std::optional<std::string> masked = pattern_replace_all(pattern, value);
      if (!masked) return replace_whole(literal_idx);
      if (*masked != value) {
        value = std::move(*masked);
        changed = true;
      }
    }
  }
  if (!changed) return;

  std::string rebuilt(parts.prefix);
  if (parts.quote) {
    for (const char byte : value) {
      rebuilt.push_back(byte);
      if (byte == *parts.quote) rebuilt.push_back(byte);
    }
  } else {
    rebuilt.append(value);
  }
  rebuilt.append(parts.suffix);
  replacements_.push_back({tokens_[literal_idx].start, tokens_[literal_idx].end, std::move(rebuilt)});
}

std::optional<std::string> Redactor::run() {
  std::size_t pos = 0;
  std::optional<Token> lookahead = next_token(sql_, dialect_, pos);
  while (lookahead) {
    tokens_.push_back(*lookahead);
    lookahead = next_token(sql_, dialect_, pos);
    const std::size_t token_idx = tokens_.size() - 1;
    const Token& token = tokens_[token_idx];
    switch (token.kind) {
      case TokenKind::word:
        if (is_word(token_idx, "IDENTIFIED")) identified_ = true;
        break;
      case TokenKind::punctuation:
        if (token.first == '(') {
          Frame frame;
          if (dialect_ == SecretDialect::postgresql && token_idx > 0 && lookahead &&
              is_word(token_idx - 1, "FORMAT") && lookahead->kind == TokenKind::string_literal) {
            frame.secret_positions = format_secret_positions(*lookahead);
          }
          frames_.push_back(std::move(frame));
        } else if (token.first == ')') {
          if (!frames_.empty()) frames_.pop_back();
        } else if (token.first == ',') {
          if (!frames_.empty()) ++frames_.back().commas;
        } else if (token.first == ';') {
          tokens_.clear();
          statement_start_ = 0;
          identified_ = false;
          secret_literal_idx_.reset();
          frames_.clear();
        }
        break;
      case TokenKind::quoted_identifier:
        if (dialect_ == SecretDialect::sqlite && token_idx > statement_start_) {
          const std::optional<std::string> clause = word_before_assignment(token_idx - 1);
          if (clause && (*clause == "KEY" || *clause == "REKEY" || *clause == "HEXKEY" || *clause == "HEXREKEY")) {
            replace_whole(token_idx);
          }
        }
        break;
      case TokenKind::string_literal:
        if (token_idx > statement_start_ && literal_is_secret(token_idx)) {
          secret_literal_idx_ = token_idx;
          secret_literal(token_idx);
        } else {
          other_literal(token_idx);
        }
        break;
      case TokenKind::number_or_parameter:
        break;
    }
  }
  if (replacements_.empty()) return std::nullopt;

  std::string result;
  result.reserve(sql_.size());
  std::size_t copied = 0;
  for (const Replacement& replacement : replacements_) {
    result.append(sql_.substr(copied, replacement.start - copied));
    result.append(replacement.text);
    copied = replacement.end;
  }
  result.append(sql_.substr(copied));
  return result;
}

}  // namespace

SecretDialect secret_dialect(std::string_view engine) {
  if (engine == "mysql" || engine == "mariadb") return SecretDialect::mysql;
  if (engine == "sqlite") return SecretDialect::sqlite;
  if (engine == "sqlserver") return SecretDialect::sqlserver;
  return SecretDialect::postgresql;
}

namespace {

std::optional<Token> next_token(std::string_view sql, SecretDialect dialect, std::size_t& pos) {
  std::optional<Token> found;
  const std::size_t size = sql.size();
  auto at = [&](std::size_t offset) -> unsigned char {
    return offset < size ? static_cast<unsigned char>(sql[offset]) : 0;
  };
  // Every branch that finds a token records it here and moves `pos` past
  // it; the loop then hands it out.
  auto push = [&](std::size_t start, std::size_t end, TokenKind kind) { found = Token{start, end, kind, sql[start]}; };
  auto line_end = [&](std::size_t pos) {
    const std::size_t newline = sql.find('\n', pos);
    return newline == std::string_view::npos ? size : newline;
  };
  const bool mysql = dialect == SecretDialect::mysql;
  const bool nested_comments = dialect == SecretDialect::postgresql || dialect == SecretDialect::sqlserver;

  while (pos < size && !found) {
    const unsigned char byte = at(pos);
    if (is_skipped_space(byte)) {
      ++pos;
      continue;
    }
    if (byte == '\'') {
      const std::size_t end = scan_quoted(sql, pos + 1, '\'', mysql);
      push(pos, end, TokenKind::string_literal);
      pos = end;
      continue;
    }
    if (byte == '"') {
      const std::size_t end = scan_quoted(sql, pos + 1, '"', mysql);
      push(pos, end, mysql ? TokenKind::string_literal : TokenKind::quoted_identifier);
      pos = end;
      continue;
    }
    if (byte == '`' && (mysql || dialect == SecretDialect::sqlite)) {
      const std::size_t end = scan_quoted(sql, pos + 1, '`', false);
      push(pos, end, TokenKind::quoted_identifier);
      pos = end;
      continue;
    }
    if (byte == '[' && dialect == SecretDialect::sqlite) {
      const std::size_t close = sql.find(']', pos + 1);
      const std::size_t end = close == std::string_view::npos ? size : close + 1;
      push(pos, end, TokenKind::quoted_identifier);
      pos = end;
      continue;
    }
    if (byte == '[' && dialect == SecretDialect::sqlserver) {
      const std::size_t end = scan_quoted(sql, pos + 1, ']', false);
      push(pos, end, TokenKind::quoted_identifier);
      pos = end;
      continue;
    }
    if (byte == '$' && dialect == SecretDialect::postgresql) {
      if (pos + 1 == size || is_ascii_digit(at(pos + 1))) {
        push(pos, pos + 1, TokenKind::number_or_parameter);
        ++pos;
        continue;
      }
      std::size_t tag_end = pos + 1;
      while (tag_end < size && is_dollar_tag_byte(at(tag_end))) ++tag_end;
      if (tag_end < size && at(tag_end) == '$') {
        const std::string_view tag = sql.substr(pos, tag_end + 1 - pos);
        const std::size_t close = sql.find(tag, tag_end + 1);
        const std::size_t end = close == std::string_view::npos ? size : close + tag.size();
        push(pos, end, TokenKind::string_literal);
        pos = end;
        continue;
      }
      push(pos, pos + 1, TokenKind::number_or_parameter);
      ++pos;
      continue;
    }
    if (byte == '-' && at(pos + 1) == '-' && (!mysql || pos + 2 == size || is_skipped_space(at(pos + 2)))) {
      pos = line_end(pos);
      continue;
    }
    if (byte == '#' && mysql) {
      pos = line_end(pos);
      continue;
    }
    if (byte == '/' && at(pos + 1) == '*') {
      if (mysql && (at(pos + 2) == '!' || at(pos + 2) == '+')) {
        // Executable comment or optimizer hint: its content is SQL.
        pos += 3;
        while (pos < size && is_ascii_digit(at(pos))) ++pos;
        continue;
      }
      if (!nested_comments) {
        const std::size_t close = sql.find("*/", pos + 2);
        pos = close == std::string_view::npos ? size : close + 2;
        continue;
      }
      std::size_t depth = 1;
      std::size_t cursor = pos + 2;
      while (cursor < size && depth > 0) {
        if (at(cursor) == '/' && at(cursor + 1) == '*') {
          ++depth;
          cursor += 2;
        } else if (at(cursor) == '*' && at(cursor + 1) == '/') {
          --depth;
          cursor += 2;
        } else {
          ++cursor;
        }
      }
      pos = std::min(cursor, size);
      continue;
    }
    if (mysql && byte == '*' && at(pos + 1) == '/') {
      pos += 2;
      continue;
    }
    if (is_ascii_digit(byte)) {
      std::size_t end = pos + 1;
      while (end < size && (is_ascii_letter(at(end)) || is_ascii_digit(at(end)) || at(end) == '.')) ++end;
      push(pos, end, TokenKind::number_or_parameter);
      pos = end;
      continue;
    }
    if (is_word_start(byte)) {
      std::size_t end = pos + 1;
      while (end < size && is_word_byte(at(end))) ++end;
      const std::string_view word_text = sql.substr(pos, end - pos);
      if (at(end) == '\'') {
        if (const std::optional<bool> escapes = literal_prefix(word_text, dialect)) {
          const std::size_t literal_end = scan_quoted(sql, end + 1, '\'', *escapes);
          push(pos, literal_end, TokenKind::string_literal);
          pos = literal_end;
          continue;
        }
      }
      if (dialect == SecretDialect::postgresql && (word_text == "U" || word_text == "u") && at(end) == '&' &&
          at(end + 1) == '\'') {
        const std::size_t literal_end = scan_quoted(sql, end + 2, '\'', false);
        push(pos, literal_end, TokenKind::string_literal);
        pos = literal_end;
        continue;
      }
      push(pos, end, TokenKind::word);
      pos = end;
      continue;
    }
    push(pos, pos + 1, TokenKind::punctuation);
    ++pos;
  }
  return found;
}

}  // namespace

std::vector<Token> tokenize(std::string_view sql, SecretDialect dialect) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (const std::optional<Token> token = next_token(sql, dialect, pos)) tokens.push_back(*token);
  return tokens;
}

std::optional<std::string> redact_nested(std::string_view sql, SecretDialect dialect, unsigned depth, bool mentions) {
  return Redactor(sql, dialect, depth, mentions).run();
}

bool text_mentions_password(std::string_view text) {
  if (!contains_ascii_ci(text, "passw") && !contains_ascii_ci(text, "identified")) return false;
  return pattern_matches(Pattern::mentions_password, text).value_or(true);
}

LiteralParts literal_parts(std::string_view literal, bool backslash_escapes) {
  LiteralParts parts;
  if (literal.starts_with('$')) {
    const std::size_t second = literal.find('$', 1);
    const std::size_t tag_size = second == std::string_view::npos ? literal.size() : second + 1;
    const std::string_view tag = literal.substr(0, tag_size);
    const bool closed = literal.size() >= 2 * tag_size && literal.ends_with(tag);
    parts.prefix = tag;
    parts.suffix = closed ? literal.substr(literal.size() - tag_size) : std::string_view();
    parts.value = std::string(literal.substr(tag_size, literal.size() - tag_size - parts.suffix.size()));
    return parts;
  }

  const std::size_t quote_at = literal.find_first_of("'\"");
  if (quote_at == std::string_view::npos) {
    parts.value = std::string(literal);
    return parts;
  }
  const char quote = literal[quote_at];
  parts.quote = quote;
  parts.prefix = literal.substr(0, quote_at + 1);
  const bool escapes = backslash_escapes || (parts.prefix.size() == 2 && (parts.prefix[0] == 'E' || parts.prefix[0] == 'e') &&
                                             parts.prefix[1] == '\'');
  std::size_t pos = quote_at + 1;
  while (pos < literal.size()) {
    const char byte = literal[pos];
    if (escapes && byte == '\\') {
      if (pos + 1 == literal.size()) {
        parts.value.push_back('\\');
        return parts;
      }
      if (literal[pos + 1] != quote) parts.value.push_back('\\');
      parts.value.push_back(literal[pos + 1]);
      pos += 2;
      continue;
    }
    if (byte == quote) {
      if (pos + 1 < literal.size() && literal[pos + 1] == quote) {
        parts.value.push_back(quote);
        pos += 2;
        continue;
      }
      parts.suffix = literal.substr(literal.size() - 1);
      return parts;
    }
    parts.value.push_back(byte);
    ++pos;
  }
  return parts;
}

bool ends_with_password(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const auto byte = static_cast<unsigned char>(text[end - 1]);
    if (!is_ascii_space(byte) && byte != '\'' && byte != '(' && byte != '=') break;
    --end;
  }
  constexpr std::string_view kPassword = "PASSWORD";
  if (end < kPassword.size()) return false;
  const std::string_view tail = text.substr(end - kPassword.size(), kPassword.size());
  return std::equal(tail.begin(), tail.end(), kPassword.begin(),
                    [](char a, char b) { return ascii_upper(a) == b; });
}

std::optional<std::string> word(std::string_view sql, const Token& token) {
  const std::string_view text = sql.substr(token.start, token.end - token.start);
  if (token.kind == TokenKind::word) return upper(text);
  if (token.kind == TokenKind::quoted_identifier && text.size() >= 2) return upper(text.substr(1, text.size() - 2));
  return std::nullopt;
}

}  // namespace orvane::sql_secrets
