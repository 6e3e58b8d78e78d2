// Redaction of secrets in SQL text: what the write journal, the query
// history, the session recorder and the server-activity lists keep or show
// instead of the statement the user typed.
//
// redact_nested replaces every secret string literal with "<redacted>" and
// masks passwords inside conninfo texts and URLs held in literals. It knows
// enough of each dialect to find literals, comments and quoted names, and
// recognises the statement shapes that carry secrets: password clauses
// (PASSWORD, MASTER_PASSWORD ... 'x'), MySQL IDENTIFIED BY / AS / USING and
// SET PASSWORD, SQL Server SECRET = 'x', SQLite KEY / REKEY / HEXKEY /
// HEXREKEY, PostgreSQL format('... PASSWORD %L', ..., 'x') and
// '... PASSWORD ' || quote_literal('x'). Literals that hold SQL themselves
// (dynamic SQL, function bodies) are redacted in turn, three levels deep.
//
// It is pure and re-entrant and never fails. Its one bound on work is the
// pattern engine's (core/sql_secrets/patterns.hpp): where a pattern cannot
// give an answer (its limits are reached, or a literal is longer than the
// patterns are run over), the literal it was checking is replaced whole by
// "<redacted>", so a text is never handed back unmasked for want of an
// answer.
//
// Callers keep their own text when the answer is nullopt:
//
//   auto redacted = sql_secrets::redact_nested(sql, dialect, 0, false);
//   store(redacted ? *redacted : sql);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sql_secrets {

enum class SecretDialect : std::uint8_t { postgresql, mysql, sqlite, sqlserver };

// "mysql" and "mariadb" give MySQL, "sqlite" SQLite, "sqlserver" SQL Server,
// every other engine identifier PostgreSQL.
SecretDialect secret_dialect(std::string_view engine);

// The deepest nesting of SQL inside literals that is looked into.
inline constexpr unsigned kMaxNestingDepth = 3;

// The SQL text with its secrets replaced, or nullopt when nothing was
// replaced (the input stands as it is). `depth` is 0 for callers;
// `mentions` is false for callers, except the query history, which passes
// whether the text mentions a password at all (text_mentions_password):
// then every literal that does not itself name a password is hidden too.
std::optional<std::string> redact_nested(std::string_view sql, SecretDialect dialect, unsigned depth, bool mentions);

// Whether a word naming a password or an IDENTIFIED clause occurs anywhere
// in the text (the MENTIONS_PASSWORD pattern). When the pattern cannot give
// an answer, true: the query history then hides more, never less.
bool text_mentions_password(std::string_view text);

enum class TokenKind : std::uint8_t {
  word,
  quoted_identifier,
  string_literal,
  punctuation,  // one byte
  number_or_parameter,
};

struct Token {
  std::size_t start = 0;  // byte offset
  std::size_t end = 0;    // byte offset, exclusive
  TokenKind kind = TokenKind::punctuation;
  char first = '\0';  // the token's first byte
};

// One string literal taken apart.
struct LiteralParts {
  // The body with its quoting undone.
  std::string value;
  // Up to and including the opening quote, or the opening dollar tag.
  std::string_view prefix;
  // The closing quote or dollar tag; empty when the literal is unterminated.
  std::string_view suffix;
  // The quote character; none for dollar-quoted and unquoted text.
  std::optional<char> quote;
};

// `backslash_escapes` is true for MySQL; an E'...' literal has them anyway.
LiteralParts literal_parts(std::string_view literal, bool backslash_escapes);

// Whether the text, without trailing white space, single quotes, opening
// parentheses and equals signs, ends with PASSWORD in any ASCII letter case.
bool ends_with_password(std::string_view text);

// A word in ASCII upper case; a quoted identifier of two or more bytes
// without its first and last byte, in ASCII upper case (doubled quotes
// inside stay doubled); nothing for any other token.
std::optional<std::string> word(std::string_view sql, const Token& token);

// The tokens of a text: no white space and no comments.
std::vector<Token> tokenize(std::string_view sql, SecretDialect dialect);

}  // namespace orvane::sql_secrets
