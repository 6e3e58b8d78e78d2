// The PostgreSQL scanner (libpg_query) as a plain list of tokens.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::pg_scan {

struct Token {
  int kind = 0;          // PgQuery__Token
  int keyword_kind = 0;  // PgQuery__KeywordKind; 0 is not a keyword
  std::size_t start = 0;  // byte offsets into the scanned text
  std::size_t end = 0;
  bool known_kind = true;  // false for a kind outside the scanner's token list
};

// Nothing when the scanner rejects the text. The text ends at its first NUL
// byte, as it does for the server.
std::optional<std::vector<Token>> scan(std::string_view text);

}  // namespace orvane::pg_scan
