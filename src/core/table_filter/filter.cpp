// The grid's filter language.
//
// A filter text goes through four steps, each linear in its input:
//
//   trim      Unicode white space at both ends; nothing left -> keep every row
//   tokenize  words, quoted texts, numbers, booleans, null, operators,
//             read on demand by the parser with two tokens of look-ahead
//   parse     or-list > and-list > unary term; recursion only for "(" and
//             negation, bounded by kMaxDepth, so long AND/OR lists stay flat
//   compile   the tree to SQL for one dialect, appending every value to the
//             parameter list; only the quoted column name and (PostgreSQL)
//             the catalog's type text are written into the SQL
//
// Grammar, lowest precedence first (keywords are ASCII case-insensitive):
//
//   expression := and_term (("||" | "or") and_term)*
//   and_term   := unary (("&&" | "and") unary)*
//   unary      := "(" expression ")" | ("!" | "not") unary
//               | column "in" "(" value ("," value)* ")"
//               | column ("like" | "ilike") (text | number)
//               | column ("=" | "!=" | ">" | ">=" | "<" | "<=") (text | number | boolean | null)
//               | column ("~" | "!~") (text | number)
//   column     := word | text
//   value      := text | number | boolean
#include "core/table_filter/filter.hpp"

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/text/unicode.hpp"

namespace orvane::table_filter {
namespace {

// Nesting allowed for parentheses and negation together.
constexpr int kMaxDepth = 64;

// ---------------------------------------------------------------------------
// Tokens

enum class TokenKind : std::uint8_t {
  word,
  text,
  number,
  boolean,  // "true" or "false", lower case only
  null,     // "null", lower case only
  equal,
  not_equal,
  greater,
  greater_equal,
  less,
  less_equal,
  contains,
  not_contains,
  bang,  // "!" on its own
  and_op,
  or_op,
  open,
  close,
  comma,
};

struct Token {
  TokenKind kind = TokenKind::word;
  std::string text;  // word, text, number and boolean tokens
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_word_part(char c) { return is_word_start(c) || is_ascii_digit(c); }

// The length of the Unicode white-space character (White_Space property)
// at `pos`, or 0 when the bytes there are not one (invalid UTF-8 included).
std::size_t unicode_space_length(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  std::uint8_t lead = byte(pos);
  if (lead < 0x80) return (lead == 0x20 || (lead >= 0x09 && lead <= 0x0D)) ? 1 : 0;
  std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (length == 0 || pos + length > text.size()) return 0;  // every space is at most three bytes
  char32_t cp = lead & (length == 2 ? 0x1F : 0x0F);
  for (std::size_t idx = 1; idx < length; ++idx) {
    std::uint8_t next = byte(pos + idx);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
               cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  // Overlong forms of these code points are not white space.
  bool shortest = length == 2 ? cp >= 0x80 : cp >= 0x800;
  return space && shortest ? length : 0;
}

// Reads tokens one at a time, so that a parse that fails early (a nesting
// beyond the limit, say) stops without reading the rest of the text.
class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  // The next token into `out`; false at the end of the text or when a
  // character starts no token (then failed() is true).
  bool next(Token& out);
  bool failed() const { return failed_; }

 private:
  std::string_view input_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

bool Lexer::next(Token& out) {
  std::string_view input = input_;
  std::size_t& pos = pos_;
  const std::size_t size = input.size();
  auto at = [&](std::size_t index) -> char { return index < size ? input[index] : '\0'; };
  auto has = [&](std::size_t index) { return index < size; };
  auto emit = [&](TokenKind kind, std::string text) {
    out.kind = kind;
    out.text = std::move(text);
    return true;
  };
  auto refuse = [&] {
    failed_ = true;
    return false;
  };
  while (pos < size) {
    char c = input[pos];
    if (static_cast<std::uint8_t>(c) >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r')) {
      std::size_t space = unicode_space_length(input, pos);
      if (space == 0) return refuse();  // non-ASCII outside quotes
      pos += space;
      continue;
    }
    if (is_word_start(c)) {
      std::size_t end = pos + 1;
      while (end < size && is_word_part(input[end])) ++end;
      std::string word(input.substr(pos, end - pos));
      pos = end;
      if (word == "true" || word == "false") return emit(TokenKind::boolean, std::move(word));
      if (word == "null") return emit(TokenKind::null, {});
      return emit(TokenKind::word, std::move(word));
    }
    if (is_ascii_digit(c) || (c == '-' && has(pos + 1) && is_ascii_digit(at(pos + 1)))) {
      std::size_t end = pos + 1;
      while (end < size && (is_ascii_digit(input[end]) || input[end] == '.')) ++end;
      std::string number(input.substr(pos, end - pos));
      pos = end;
      return emit(TokenKind::number, std::move(number));
    }
    if (c == '\'' || c == '"') {
      const char quote = c;
      std::string value;
      std::size_t cursor = pos + 1;
      bool closed = false;
      while (cursor < size) {
        char ch = input[cursor];
        if (ch == '\\') {
          if (cursor + 1 >= size) break;  // a trailing backslash leaves the text open
          value.push_back(input[cursor + 1]);
          cursor += 2;
          continue;
        }
        if (ch == quote) {
          closed = true;
          ++cursor;
          break;
        }
        value.push_back(ch);
        ++cursor;
      }
      if (!closed) return refuse();
      pos = cursor;
      return emit(TokenKind::text, std::move(value));
    }
    auto push = [&](TokenKind kind, std::size_t length) {
      pos += length;
      return emit(kind, {});
    };
    switch (c) {
      case '=':
        return push(TokenKind::equal, has(pos + 1) && at(pos + 1) == '=' ? 2 : 1);
      case '!':
        if (has(pos + 1) && at(pos + 1) == '=') return push(TokenKind::not_equal, 2);
        if (has(pos + 1) && at(pos + 1) == '~') return push(TokenKind::not_contains, 2);
        return push(TokenKind::bang, 1);
      case '>':
        if (has(pos + 1) && at(pos + 1) == '=') return push(TokenKind::greater_equal, 2);
        return push(TokenKind::greater, 1);
      case '<':
        if (has(pos + 1) && at(pos + 1) == '=') return push(TokenKind::less_equal, 2);
        return push(TokenKind::less, 1);
      case '~':
        return push(TokenKind::contains, 1);
      case '&':
        if (!(has(pos + 1) && at(pos + 1) == '&')) return refuse();
        return push(TokenKind::and_op, 2);
      case '|':
        if (!(has(pos + 1) && at(pos + 1) == '|')) return refuse();
        return push(TokenKind::or_op, 2);
      case '(':
        return push(TokenKind::open, 1);
      case ')':
        return push(TokenKind::close, 1);
      case ',':
        return push(TokenKind::comma, 1);
      default:
        return refuse();  // "-" without a digit, NUL, any other punctuation
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The parsed tree

enum class ValueKind : std::uint8_t { text, number, boolean, null };

enum class CompareOp : std::uint8_t { equal, not_equal, greater, greater_equal, less, less_equal };

struct Value {
  ValueKind kind;
  std::string text;
};

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

struct Comparison {
  std::string column;
  CompareOp op;
  Value value;  // text empty for null
};
struct Contains {
  std::string column;
  std::string value;
  bool negated;  // "!~"
};
struct Like {
  std::string column;
  std::string pattern;
  bool case_insensitive;  // ILIKE
};
struct InList {
  std::string column;
  std::vector<Value> values;  // at least one
};
struct Not {
  ExpressionPtr inner;
};
struct And {
  std::vector<Expression> terms;  // at least two
};
struct Or {
  std::vector<Expression> terms;  // at least two
};

struct Expression {
  std::variant<Comparison, Contains, Like, InList, Not, And, Or> node;
};

bool keyword_is(const Token& token, std::string_view keyword) {
  return token.kind == TokenKind::word && text::ascii_lower(token.text) == keyword;
}

bool is_comparison_or_contains(const Token& token) {
  switch (token.kind) {
    case TokenKind::equal:
    case TokenKind::not_equal:
    case TokenKind::greater:
    case TokenKind::greater_equal:
    case TokenKind::less:
    case TokenKind::less_equal:
    case TokenKind::contains:
    case TokenKind::not_contains:
      return true;
    default:
      return false;
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) {}

  // Every token was used and the whole text read without a lexical fault.
  bool at_end() { return peek() == nullptr && !lexer_.failed(); }

  std::optional<Expression> expression() {
    std::vector<Expression> terms;
    auto first = and_term();
    if (!first) return std::nullopt;
    terms.push_back(std::move(*first));
    while (const Token* token = peek()) {
      if (token->kind != TokenKind::or_op && !keyword_is(*token, "or")) break;
      advance();
      auto next = and_term();
      if (!next) return std::nullopt;
      terms.push_back(std::move(*next));
    }
    if (terms.size() == 1) return std::move(terms.front());
    return Expression{Or{std::move(terms)}};
  }

 private:
  // The token `ahead` places after the current one (at most two), or null at
  // the end of the text or after a lexical fault.
  Token* peek(std::size_t ahead = 0) {
    while (buffered_ <= ahead) {
      Token token;
      if (!lexer_.next(token)) return nullptr;
      lookahead_[(first_ + buffered_) % kLookahead] = std::move(token);
      ++buffered_;
    }
    return &lookahead_[(first_ + ahead) % kLookahead];
  }

  void advance() {
    first_ = (first_ + 1) % kLookahead;
    --buffered_;
  }

  std::optional<Expression> and_term() {
    std::vector<Expression> terms;
    auto first = unary();
    if (!first) return std::nullopt;
    terms.push_back(std::move(*first));
    while (const Token* token = peek()) {
      if (token->kind != TokenKind::and_op && !keyword_is(*token, "and")) break;
      advance();
      auto next = unary();
      if (!next) return std::nullopt;
      terms.push_back(std::move(*next));
    }
    if (terms.size() == 1) return std::move(terms.front());
    return Expression{And{std::move(terms)}};
  }

  // Whether a leading word "not" negates what follows (rather than naming a
  // column called "not").
  bool not_negates() {
    const Token* next = peek(1);
    if (next == nullptr) return true;
    if (is_comparison_or_contains(*next)) return false;
    if (keyword_is(*next, "in") || keyword_is(*next, "like") || keyword_is(*next, "ilike")) {
      const Token* after = peek(2);
      return after != nullptr && is_comparison_or_contains(*after);
    }
    return true;
  }

  bool enter() {
    if (depth_ >= kMaxDepth) return false;
    ++depth_;
    return true;
  }

  std::optional<Expression> unary() {
    const Token* token = peek();
    if (token == nullptr) return std::nullopt;
    if (token->kind == TokenKind::open) {
      if (!enter()) return std::nullopt;
      advance();
      auto inner = expression();
      if (!inner) return std::nullopt;
      const Token* close = peek();
      if (close == nullptr || close->kind != TokenKind::close) return std::nullopt;
      advance();
      --depth_;
      return inner;
    }
    if (token->kind == TokenKind::bang || (keyword_is(*token, "not") && not_negates())) {
      if (!enter()) return std::nullopt;
      advance();
      auto inner = unary();
      if (!inner) return std::nullopt;
      --depth_;
      return Expression{Not{std::make_unique<Expression>(std::move(*inner))}};
    }
    if (token->kind != TokenKind::word && token->kind != TokenKind::text) return std::nullopt;
    std::string column = token->text;
    advance();
    const Token* op = peek();
    if (op == nullptr) return std::nullopt;
    if (keyword_is(*op, "in")) {
      advance();
      auto values = value_list();
      if (!values) return std::nullopt;
      return Expression{InList{std::move(column), std::move(*values)}};
    }
    if (keyword_is(*op, "like") || keyword_is(*op, "ilike")) {
      bool case_insensitive = keyword_is(*op, "ilike");
      advance();
      auto pattern = text_operand();
      if (!pattern) return std::nullopt;
      return Expression{Like{std::move(column), std::move(*pattern), case_insensitive}};
    }
    if (op->kind == TokenKind::contains || op->kind == TokenKind::not_contains) {
      bool negated = op->kind == TokenKind::not_contains;
      advance();
      auto value = text_operand();
      if (!value) return std::nullopt;
      return Expression{Contains{std::move(column), std::move(*value), negated}};
    }
    std::optional<CompareOp> compare;
    switch (op->kind) {
      case TokenKind::equal:
        compare = CompareOp::equal;
        break;
      case TokenKind::not_equal:
        compare = CompareOp::not_equal;
        break;
      case TokenKind::greater:
        compare = CompareOp::greater;
        break;
      case TokenKind::greater_equal:
        compare = CompareOp::greater_equal;
        break;
      case TokenKind::less:
        compare = CompareOp::less;
        break;
      case TokenKind::less_equal:
        compare = CompareOp::less_equal;
        break;
      default:
        return std::nullopt;
    }
    advance();
    const Token* operand = peek();
    if (operand == nullptr) return std::nullopt;
    Value value;
    switch (operand->kind) {
      case TokenKind::text:
        value = {ValueKind::text, operand->text};
        break;
      case TokenKind::number:
        value = {ValueKind::number, operand->text};
        break;
      case TokenKind::boolean:
        value = {ValueKind::boolean, operand->text};
        break;
      case TokenKind::null:
        value = {ValueKind::null, {}};
        break;
      default:
        return std::nullopt;
    }
    advance();
    return Expression{Comparison{std::move(column), *compare, std::move(value)}};
  }

  std::optional<std::vector<Value>> value_list() {
    const Token* open = peek();
    if (open == nullptr || open->kind != TokenKind::open) return std::nullopt;
    advance();
    std::vector<Value> values;
    while (true) {
      const Token* token = peek();
      if (token == nullptr) return std::nullopt;
      switch (token->kind) {
        case TokenKind::text:
          values.push_back({ValueKind::text, token->text});
          break;
        case TokenKind::number:
          values.push_back({ValueKind::number, token->text});
          break;
        case TokenKind::boolean:
          values.push_back({ValueKind::boolean, token->text});
          break;
        default:
          return std::nullopt;  // null, ")" of an empty list, a trailing comma
      }
      advance();
      const Token* separator = peek();
      if (separator == nullptr) return std::nullopt;
      TokenKind kind = separator->kind;
      advance();
      if (kind == TokenKind::close) return values;
      if (kind != TokenKind::comma) return std::nullopt;
    }
  }

  std::optional<std::string> text_operand() {
    Token* token = peek();
    if (token == nullptr || (token->kind != TokenKind::text && token->kind != TokenKind::number)) {
      return std::nullopt;
    }
    std::string text = std::move(token->text);
    advance();
    return text;
  }

  static constexpr std::size_t kLookahead = 3;
  Lexer lexer_;
  std::array<Token, kLookahead> lookahead_;
  std::size_t first_ = 0;     // slot of the current token
  std::size_t buffered_ = 0;  // tokens read ahead, the current one included
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Compilation

std::string dialect_identifier(std::string_view name, FilterDialect dialect) {
  char open = '"';
  char close = '"';
  if (dialect == FilterDialect::Mysql) {
    open = close = '`';
  } else if (dialect == FilterDialect::SqlServer) {
    open = '[';
    close = ']';
  }
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back(open);
  for (char c : name) {
    quoted.push_back(c);
    if (c == close) quoted.push_back(close);
  }
  quoted.push_back(close);
  return quoted;
}

std::string placeholder(std::size_t number, FilterDialect dialect) {
  switch (dialect) {
    case FilterDialect::Postgres:
      return "$" + std::to_string(number);
    case FilterDialect::SqlServer:
      return "@P" + std::to_string(number);
    case FilterDialect::Mysql:
    case FilterDialect::Sqlite:
      break;
  }
  return "?";
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The type text trimmed, lower-cased and cut at the first white space or
// "(": "int(11) unsigned" gives "int".
std::string base_type_name(std::string_view type) {
  std::string_view trimmed = text::trim_unicode_space(type);
  std::size_t end = 0;
  while (end < trimmed.size() && !is_ascii_space(trimmed[end]) && trimmed[end] != '(') ++end;
  return text::ascii_lower(trimmed.substr(0, end));
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

std::string sqlserver_text(const std::string& identifier, std::string_view type) {
  std::string base = base_type_name(type);
  if (one_of(base, {"image", "binary", "varbinary", "timestamp", "rowversion"})) {
    return "CONVERT(NVARCHAR(MAX), CAST(" + identifier + " AS VARBINARY(MAX)), 1)";
  }
  return "CONVERT(NVARCHAR(MAX), " + identifier + ")";
}

std::string comparable_expression(const std::string& identifier, std::string_view type, bool ordering,
                                  FilterDialect dialect) {
  switch (dialect) {
    case FilterDialect::Postgres:
      return identifier;
    case FilterDialect::Mysql: {
      std::string base = base_type_name(type);
      bool direct = one_of(base, {"int", "dec", "real", "date", "time", "year", "fixed", "bigint", "double",
                                  "tinyint", "integer", "decimal", "numeric", "smallint", "datetime", "mediumint",
                                  "timestamp"}) ||
                    (base == "float" && ordering);
      return direct ? identifier : "CAST(" + identifier + " AS CHAR)";
    }
    case FilterDialect::Sqlite: {
      std::string upper(text::trim_unicode_space(type));
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      bool as_text = upper.empty() || upper == "ANY" || upper.find("CHAR") != std::string::npos ||
                     upper.find("CLOB") != std::string::npos || upper.find("TEXT") != std::string::npos ||
                     upper.find("BLOB") != std::string::npos;
      return as_text ? "CAST(" + identifier + " AS TEXT)" : identifier;
    }
    case FilterDialect::SqlServer: {
      std::string base = base_type_name(type);
      bool direct = one_of(base, {"int", "bit", "date", "time", "real", "money", "float", "bigint", "tinyint",
                                  "decimal", "numeric", "smallint", "datetime", "datetime2", "smallmoney",
                                  "smalldatetime", "datetimeoffset", "uniqueidentifier"});
      return direct ? identifier : sqlserver_text(identifier, type);
    }
  }
  return identifier;
}

class Compiler {
 public:
  Compiler(const std::vector<FilterColumn>& columns, FilterDialect dialect) : columns_(columns), dialect_(dialect) {}

  bool compile_expression(const Expression& expression) {
    return std::visit([this](const auto& node) { return compile_node(node); }, expression.node);
  }

  CompiledFilter take() && { return {std::move(sql_), std::move(params_)}; }

 private:
  const FilterColumn* find_column(const std::string& name) const {
    for (const FilterColumn& column : columns_) {
      if (column.name == name) return &column;
    }
    return nullptr;
  }

  std::string bind(std::string value) {
    params_.push_back(std::move(value));
    return placeholder(params_.size(), dialect_);
  }

  std::string bind_comparable_value(const Value& value, const FilterColumn& column) {
    std::string bound = value.text;
    if (value.kind == ValueKind::boolean && dialect_ != FilterDialect::Postgres) {
      bound = value.text == "true" ? "1" : "0";
    }
    std::string marker = bind(std::move(bound));
    if (dialect_ == FilterDialect::Postgres) return "(" + marker + "::text)::" + column.data_type;
    return marker;
  }

  // The "~" form of a contains test, for "~" itself and inside "!~".
  std::string contains_form(const std::string& identifier, const FilterColumn& column, const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size() + 2);
    escaped.push_back('%');
    for (char c : value) {
      if (c == '%' || c == '_' || c == '\\' || (c == '[' && dialect_ == FilterDialect::SqlServer)) {
        escaped.push_back('\\');
      }
      escaped.push_back(c);
    }
    escaped.push_back('%');
    std::string marker = bind(std::move(escaped));
    switch (dialect_) {
      case FilterDialect::Postgres:
        return identifier + "::text ILIKE " + marker + " ESCAPE '\\'";
      case FilterDialect::Mysql:
        // CHAR(92), a backslash, reads the same under every sql_mode: the
        // literal '\\' is two characters under NO_BACKSLASH_ESCAPES, and the
        // server refuses it as an escape (error 1210).
        return "LOWER(CAST(" + identifier + " AS CHAR)) LIKE LOWER(" + marker + ") ESCAPE CHAR(92)";
      case FilterDialect::Sqlite:
        return "CAST(" + identifier + " AS TEXT) LIKE " + marker + " ESCAPE '\\'";
      case FilterDialect::SqlServer:
        return "LOWER(" + sqlserver_text(identifier, column.data_type) + ") LIKE LOWER(" + marker + ") ESCAPE '\\'";
    }
    return {};
  }

  bool compile_node(const Comparison& node) {
    const FilterColumn* column = find_column(node.column);
    if (column == nullptr) return false;
    std::string identifier = dialect_identifier(column->name, dialect_);
    if (node.value.kind == ValueKind::null) {
      if (node.op == CompareOp::equal) {
        sql_ += identifier + " IS NULL";
        return true;
      }
      if (node.op == CompareOp::not_equal) {
        sql_ += identifier + " IS NOT NULL";
        return true;
      }
      return false;  // an ordering comparison with null
    }
    std::string_view op_text;
    bool ordering = true;
    switch (node.op) {
      case CompareOp::equal:
        op_text = "=";
        ordering = false;
        break;
      case CompareOp::not_equal:
        op_text = "!=";
        ordering = false;
        break;
      case CompareOp::greater:
        op_text = ">";
        break;
      case CompareOp::greater_equal:
        op_text = ">=";
        break;
      case CompareOp::less:
        op_text = "<";
        break;
      case CompareOp::less_equal:
        op_text = "<=";
        break;
    }
    sql_ += comparable_expression(identifier, column->data_type, ordering, dialect_);
    sql_ += ' ';
    sql_ += op_text;
    sql_ += ' ';
    sql_ += bind_comparable_value(node.value, *column);
    return true;
  }

  bool compile_node(const Contains& node) {
    const FilterColumn* column = find_column(node.column);
    if (column == nullptr) return false;
    std::string identifier = dialect_identifier(column->name, dialect_);
    std::string form = contains_form(identifier, *column, node.value);
    if (node.negated) {
      sql_ += "(" + identifier + " IS NULL OR NOT (" + form + "))";
    } else {
      sql_ += form;
    }
    return true;
  }

  bool compile_node(const Like& node) {
    const FilterColumn* column = find_column(node.column);
    if (column == nullptr) return false;
    std::string identifier = dialect_identifier(column->name, dialect_);
    std::string marker = bind(node.pattern);
    switch (dialect_) {
      case FilterDialect::Postgres:
        sql_ += identifier + (node.case_insensitive ? "::text ILIKE " : "::text LIKE ") + marker;
        break;
      case FilterDialect::Mysql:
        sql_ += node.case_insensitive ? "LOWER(CAST(" + identifier + " AS CHAR)) LIKE LOWER(" + marker + ")"
                                      : "CAST(" + identifier + " AS CHAR) LIKE " + marker;
        break;
      case FilterDialect::Sqlite:
        sql_ += "CAST(" + identifier + " AS TEXT) LIKE " + marker + " ESCAPE '\\'";
        break;
      case FilterDialect::SqlServer: {
        std::string text_form = sqlserver_text(identifier, column->data_type);
        sql_ += node.case_insensitive ? "LOWER(" + text_form + ") LIKE LOWER(" + marker + ") ESCAPE '\\'"
                                      : text_form + " LIKE " + marker + " ESCAPE '\\'";
        break;
      }
    }
    return true;
  }

  bool compile_node(const InList& node) {
    const FilterColumn* column = find_column(node.column);
    if (column == nullptr) return false;
    std::string identifier = dialect_identifier(column->name, dialect_);
    sql_ += comparable_expression(identifier, column->data_type, false, dialect_);
    sql_ += " IN (";
    bool first = true;
    for (const Value& value : node.values) {
      if (!first) sql_ += ", ";
      first = false;
      sql_ += bind_comparable_value(value, *column);
    }
    sql_ += ')';
    return true;
  }

  bool compile_node(const Not& node) {
    sql_ += "(NOT ";
    if (!compile_expression(*node.inner)) return false;
    sql_ += ')';
    return true;
  }

  bool compile_node(const And& node) { return compile_chain(node.terms, " AND "); }
  bool compile_node(const Or& node) { return compile_chain(node.terms, " OR "); }

  // n terms: n-1 "(", the first term, then per further term the separator,
  // the term and ")".
  bool compile_chain(const std::vector<Expression>& terms, std::string_view separator) {
    sql_.append(terms.size() - 1, '(');
    bool first = true;
    for (const Expression& term : terms) {
      if (!first) sql_ += separator;
      if (!compile_expression(term)) return false;
      if (!first) sql_ += ')';
      first = false;
    }
    return true;
  }

  const std::vector<FilterColumn>& columns_;
  FilterDialect dialect_;
  std::string sql_;
  std::vector<std::string> params_;
};

}  // namespace

Result<CompiledFilter, FilterError> compile_filter_dialect(std::string_view text, const std::vector<FilterColumn>& columns,
                                                           FilterDialect dialect) {
  std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) {
    return CompiledFilter{dialect == FilterDialect::SqlServer ? "1 = 1" : "TRUE", {}};
  }
  Parser parser(trimmed);
  auto tree = parser.expression();
  if (!tree || !parser.at_end()) return fail(FilterError{});
  Compiler compiler(columns, dialect);
  if (!compiler.compile_expression(*tree)) return fail(FilterError{});
  return std::move(compiler).take();
}

}  // namespace orvane::table_filter
