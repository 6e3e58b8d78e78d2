// Splitting PostgreSQL text into statements and choosing the run scope. See
// sql_statements.hpp.
//
// Splitting reads the text with the scanner once (it is safe on any input),
// then asks the parser for the boundaries. The parser is given at most 5000
// tokens at a time (see docs/ARCHITECTURE.md, "PostgreSQL parse trees"): a
// longer text is cut at the scanner's top-level semicolons into runs of
// whole scanner pieces of at most that many tokens, each run parsed on its
// own. A run the parser refuses, and a single piece over the limit, keep the
// scanner's pieces.
#include "core/sql_statements/sql_statements.hpp"

#include <pg_query.h>
#include <pg_query/pg_query.pb-c.h>

#include <algorithm>
#include <array>

#include "core/profiles/uuid.hpp"
#include "core/sql_classification/statement_classification.hpp"
#include "core/text/unicode.hpp"

namespace orvane {

namespace {

constexpr std::size_t kParserTokenLimit = 5000;

constexpr std::string_view kChooseStatement = "Choose a complete SQL statement or script to run.";
constexpr std::string_view kNulMessage =
    "The SQL contains a NUL character (\\0), which PostgreSQL cannot read. Remove it and run again.";

CommandError invalid_scope() { return {CommandErrorCode::sql_invalid_scope, std::string(kChooseStatement)}; }

// A piece of the submitted text: byte range [start, end).
struct Piece {
  std::size_t start = 0;
  std::size_t end = 0;
};

// --- UTF-8 reading -----------------------------------------------------------

// The code point at `pos` and its byte length; an invalid or truncated
// sequence reads as one byte with no code point.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {byte, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if ((byte & 0xe0) == 0xc0) {
    length = 2, code_point = byte & 0x1f, minimum = 0x80;
  } else if ((byte & 0xf0) == 0xe0) {
    length = 3, code_point = byte & 0x0f, minimum = 0x800;
  } else if ((byte & 0xf8) == 0xf0) {
    length = 4, code_point = byte & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (pos + length > text.size()) return {};
  for (std::size_t byte_idx = 1; byte_idx < length; ++byte_idx) {
    const auto next = static_cast<unsigned char>(text[pos + byte_idx]);
    if ((next & 0xc0) != 0x80) return {};
    code_point = (code_point << 6) | (next & 0x3f);
  }
  if (code_point < minimum || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) return {};
  return {code_point, length, true};
}

// UTF-16 units of the character at `decoded`: two above U+FFFF, else one (an
// invalid byte counts as its replacement character would).
std::uint64_t utf16_units(const Decoded& decoded) { return decoded.valid && decoded.code_point > 0xffff ? 2 : 1; }

// Characters with the Unicode White_Space property.
bool is_unicode_space(char32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0d) || code_point == 0x20 || code_point == 0x85 ||
         code_point == 0xa0 || code_point == 0x1680 || (code_point >= 0x2000 && code_point <= 0x200a) ||
         code_point == 0x2028 || code_point == 0x2029 || code_point == 0x202f || code_point == 0x205f ||
         code_point == 0x3000;
}

// Converts increasing byte positions of one text into UTF-16 positions in a
// single forward pass. A byte position inside a character counts up to that
// character's start.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text) : text_(text) {}

  std::uint64_t advance_to(std::size_t byte_pos) {
    byte_pos = std::min(byte_pos, text_.size());
    if (byte_pos < byte_pos_) {  // never expected; stay correct anyway
      byte_pos_ = 0;
      units_ = 0;
    }
    while (byte_pos_ < byte_pos) {
      const Decoded decoded = decode_at(text_, byte_pos_);
      if (byte_pos_ + decoded.length > byte_pos) break;
      byte_pos_ += decoded.length;
      units_ += utf16_units(decoded);
    }
    return units_;
  }

 private:
  std::string_view text_;
  std::size_t byte_pos_ = 0;
  std::uint64_t units_ = 0;
};

// Byte range of the UTF-16 positions [from, to) of a text; nothing when a
// position splits a surrogate pair (the text between would hold an unpaired
// surrogate) or lies beyond the text.
std::optional<Piece> utf16_range_to_bytes(std::string_view text, std::uint64_t from, std::uint64_t to) {
  std::optional<std::size_t> from_byte;
  std::optional<std::size_t> to_byte;
  std::size_t byte_pos = 0;
  std::uint64_t units = 0;
  while (true) {
    if (units == from) from_byte = byte_pos;
    if (units == to) {
      to_byte = byte_pos;
      break;
    }
    if (units > to || byte_pos >= text.size()) break;
    const Decoded decoded = decode_at(text, byte_pos);
    byte_pos += decoded.length;
    units += utf16_units(decoded);
  }
  if (!from_byte || !to_byte) return std::nullopt;
  return Piece{*from_byte, *to_byte};
}

// --- Statement ids -----------------------------------------------------------

std::string new_statement_id() { return profiles::new_tag_uuid_v4(); }

// --- Scanner -------------------------------------------------------------------

struct ScanToken {
  int kind = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool known_kind = true;
};

// The scanner's tokens, or the failure to report.
Result<std::vector<ScanToken>> scan_tokens(const std::string& text) {
  PgQueryScanResult result = pg_query_scan(text.c_str());
  if (result.error != nullptr) {
    std::string message(text::trim_unicode_space(result.error->message != nullptr ? result.error->message : ""));
    pg_query_free_scan_result(result);
    if (message.empty()) return fail(invalid_scope());
    if (message[0] >= 'a' && message[0] <= 'z') message[0] = static_cast<char>(message[0] - 'a' + 'A');
    message += '.';
    return fail(CommandError(CommandErrorCode::sql_statement_invalid, std::move(message)));
  }
  PgQuery__ScanResult* unpacked =
      pg_query__scan_result__unpack(nullptr, result.pbuf.len, reinterpret_cast<const uint8_t*>(result.pbuf.data));
  if (unpacked == nullptr) {
    pg_query_free_scan_result(result);
    return fail(invalid_scope());
  }
  std::vector<ScanToken> tokens;
  tokens.reserve(unpacked->n_tokens);
  for (std::size_t token_idx = 0; token_idx < unpacked->n_tokens; ++token_idx) {
    const PgQuery__ScanToken* scanned = unpacked->tokens[token_idx];
    ScanToken token;
    token.kind = scanned->token;
    token.start = std::min(static_cast<std::size_t>(std::max(scanned->start, 0)), text.size());
    token.end = std::min(static_cast<std::size_t>(std::max(scanned->end, 0)), text.size());
    if (token.start > token.end) token.start = token.end;
    token.known_kind = protobuf_c_enum_descriptor_get_value(&pg_query__token__descriptor, scanned->token) != nullptr;
    tokens.push_back(token);
  }
  pg_query__scan_result__free_unpacked(unpacked, nullptr);
  pg_query_free_scan_result(result);
  return tokens;
}

// A scanner piece with the number of tokens it spans (its closing ";"
// included).
struct ScannedPiece {
  Piece piece;
  std::size_t token_count = 0;
};

// Pieces between the top-level semicolons, the last one running to the end
// of the text (possibly empty).
std::vector<ScannedPiece> scanner_pieces(const std::vector<ScanToken>& tokens, std::size_t text_size) {
  std::vector<ScannedPiece> pieces;
  std::size_t depth = 0;
  std::size_t piece_start = 0;
  std::size_t token_count = 0;
  for (const ScanToken& token : tokens) {
    ++token_count;
    if (!token.known_kind) continue;
    if (token.kind == PG_QUERY__TOKEN__ASCII_40) {
      ++depth;
    } else if (token.kind == PG_QUERY__TOKEN__ASCII_41) {
      if (depth > 0) --depth;
    } else if (token.kind == PG_QUERY__TOKEN__ASCII_59 && depth == 0) {
      pieces.push_back({{piece_start, std::max(piece_start, token.start)}, token_count});
      piece_start = std::max(piece_start, token.end);
      token_count = 0;
    }
  }
  pieces.push_back({{piece_start, text_size}, token_count});
  return pieces;
}

// The parser's statements of text[start, end), as pieces of the whole text;
// nothing when the parser refuses it.
std::optional<std::vector<Piece>> parser_pieces(const std::string& text, std::size_t start, std::size_t end) {
  const std::string input = text.substr(start, end - start);
  PgQuerySplitResult result = pg_query_split_with_parser(input.c_str());
  std::optional<std::vector<Piece>> pieces;
  if (result.error == nullptr) {
    pieces.emplace();
    for (int stmt_idx = 0; stmt_idx < result.n_stmts; ++stmt_idx) {
      const PgQuerySplitStmt* stmt = result.stmts[stmt_idx];
      const std::size_t location = std::min(static_cast<std::size_t>(std::max(stmt->stmt_location, 0)), input.size());
      std::size_t piece_end = input.size();
      if (stmt->stmt_len > 0) piece_end = std::min(location + static_cast<std::size_t>(stmt->stmt_len), input.size());
      pieces->push_back({start + location, start + piece_end});
    }
  }
  pg_query_free_split_result(result);
  return pieces;
}

// Statement pieces of the whole text: the parser's, with the scanner's where
// the parser refuses or may not be asked.
std::vector<Piece> statement_pieces(const std::string& text, const std::vector<ScanToken>& tokens) {
  const std::vector<ScannedPiece> scanned = scanner_pieces(tokens, text.size());
  std::vector<Piece> pieces;
  std::size_t run_begin = 0;
  while (run_begin < scanned.size()) {
    // Gather whole scanner pieces while the run stays within the limit.
    std::size_t run_end = run_begin;
    std::size_t run_tokens = 0;
    while (run_end < scanned.size() && run_tokens + scanned[run_end].token_count <= kParserTokenLimit) {
      run_tokens += scanned[run_end].token_count;
      ++run_end;
    }
    if (run_end == run_begin) {  // one piece over the limit: the scanner's piece
      pieces.push_back(scanned[run_begin].piece);
      ++run_begin;
      continue;
    }
    std::optional<std::vector<Piece>> parsed =
        parser_pieces(text, scanned[run_begin].piece.start, scanned[run_end - 1].piece.end);
    if (parsed) {
      pieces.insert(pieces.end(), parsed->begin(), parsed->end());
    } else {
      for (std::size_t piece_idx = run_begin; piece_idx < run_end; ++piece_idx)
        pieces.push_back(scanned[piece_idx].piece);
    }
    run_begin = run_end;
  }
  return pieces;
}

std::string_view ascii_trimmed_letters(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded decoded = decode_at(text, pos);
    if (!(decoded.valid && (is_unicode_space(decoded.code_point) || decoded.code_point == '('))) break;
    pos += decoded.length;
  }
  std::size_t end = pos;
  while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z')))
    ++end;
  return text.substr(pos, end - pos);
}

}  // namespace

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded decoded = decode_at(text, pos);
    pos += decoded.length;
    units += utf16_units(decoded);
  }
  return units;
}

std::optional<std::size_t> leading_sql_trivia_len(std::string_view text) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t before = pos;
    while (pos < text.size()) {
      const Decoded decoded = decode_at(text, pos);
      if (!decoded.valid || !is_unicode_space(decoded.code_point)) break;
      pos += decoded.length;
    }
    if (text.size() - pos < 2) break;
    if (text.compare(pos, 2, "--") == 0) {
      const std::size_t line_end = text.find('\n', pos + 2);
      pos = line_end == std::string_view::npos ? text.size() : line_end + 1;
    } else if (text.compare(pos, 2, "/*") == 0) {
      const std::size_t comment_end = text.find("*/", pos + 2);
      pos = comment_end == std::string_view::npos ? text.size() : comment_end + 2;
    }
    if (pos == before) break;
  }
  if (pos >= text.size()) return std::nullopt;
  return pos;
}

Result<std::vector<PreparedSqlInternalStatement>> split_sql_statements(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos)
    return fail(CommandError(CommandErrorCode::sql_statement_invalid, std::string(kNulMessage)));
  const std::string text(sql);
  Result<std::vector<ScanToken>> tokens = scan_tokens(text);
  if (!tokens) return fail(std::move(tokens).error());

  std::vector<PreparedSqlInternalStatement> statements;
  Utf16Cursor cursor(text);
  for (const Piece& piece : statement_pieces(text, *tokens)) {
    const std::string_view piece_text = std::string_view(text).substr(piece.start, piece.end - piece.start);
    const std::optional<std::size_t> trivia = leading_sql_trivia_len(piece_text);
    if (!trivia) continue;
    PreparedSqlInternalStatement statement;
    statement.start_offset = cursor.advance_to(piece.start + *trivia);
    statement.end_offset = cursor.advance_to(piece.end);
    SqlSafety safety = classify_sql_statement(text::trim_unicode_space(piece_text.substr(*trivia)));
    statement.safety = safety.level;
    statement.reason = std::move(safety.reason);
    statement.statement_id = new_statement_id();
    statement.text = std::string(piece_text);
    statements.push_back(std::move(statement));
  }
  if (statements.empty()) return fail(invalid_scope());
  return statements;
}

Result<std::vector<PreparedSqlInternalStatement>> select_sql_scope(std::string_view sql,
                                                                   std::vector<PreparedSqlInternalStatement> statements,
                                                                   SqlExecutionScope scope,
                                                                   std::optional<std::uint64_t> cursor_offset) {
  if (scope != SqlExecutionScope::current_statement) return statements;
  if (!cursor_offset) return fail(invalid_scope());
  const std::uint64_t cursor = *cursor_offset;
  std::vector<PreparedSqlInternalStatement> chosen;
  for (PreparedSqlInternalStatement& statement : statements) {
    if (statement.start_offset <= cursor && cursor <= statement.end_offset) {
      chosen.push_back(std::move(statement));
      return chosen;
    }
  }
  if (cursor > utf16_length(sql)) return chosen;
  PreparedSqlInternalStatement* nearest = nullptr;
  for (PreparedSqlInternalStatement& statement : statements)
    if (statement.end_offset <= cursor) nearest = &statement;
  if (nearest == nullptr) return chosen;

  const std::optional<Piece> between = utf16_range_to_bytes(sql, nearest->end_offset, cursor);
  if (!between) return chosen;
  std::size_t semicolons = 0;
  for (std::size_t pos = between->start; pos < between->end;) {
    const Decoded decoded = decode_at(sql, pos);
    if (decoded.valid && decoded.code_point == ';') {
      if (++semicolons > 1) return chosen;
    } else if (!decoded.valid || !is_unicode_space(decoded.code_point)) {
      return chosen;
    }
    pos += decoded.length;
  }
  chosen.push_back(std::move(*nearest));
  return chosen;
}

std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool stops_early_at_row_limit(const PreparedSqlInternalStatement& statement) {
  if (statement.safety != SqlSafetyLevel::read_only) return false;
  std::string word(ascii_trimmed_letters(statement.text));
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word == "WITH" || word == "TABLE" || word == "SELECT" || word == "VALUES";
}

}  // namespace orvane
