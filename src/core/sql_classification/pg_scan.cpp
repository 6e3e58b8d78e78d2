// The PostgreSQL scanner as a plain list of tokens. See pg_scan.hpp.
#include "core/sql_classification/pg_scan.hpp"

#include <pg_query.h>
#include <pg_query/pg_query.pb-c.h>

#include <string>

namespace orvane::pg_scan {

std::optional<std::vector<Token>> scan(std::string_view text) {
  std::string input(text.substr(0, text.find('\0')));
  PgQueryScanResult result = pg_query_scan(input.c_str());
  std::optional<std::vector<Token>> tokens;
  if (result.error == nullptr) {
    PgQuery__ScanResult* unpacked =
        pg_query__scan_result__unpack(nullptr, result.pbuf.len, reinterpret_cast<const uint8_t*>(result.pbuf.data));
    if (unpacked != nullptr) {
      tokens.emplace();
      tokens->reserve(unpacked->n_tokens);
      for (std::size_t token_idx = 0; token_idx < unpacked->n_tokens; ++token_idx) {
        const PgQuery__ScanToken* scanned = unpacked->tokens[token_idx];
        Token token;
        token.kind = scanned->token;
        token.keyword_kind = scanned->keyword_kind;
        token.start = static_cast<std::size_t>(std::max(scanned->start, 0));
        token.end = std::min(static_cast<std::size_t>(std::max(scanned->end, 0)), input.size());
        if (token.start > token.end) token.start = token.end;
        token.known_kind = protobuf_c_enum_descriptor_get_value(&pg_query__token__descriptor, scanned->token) != nullptr;
        tokens->push_back(token);
      }
      pg_query__scan_result__free_unpacked(unpacked, nullptr);
    }
  }
  pg_query_free_scan_result(result);
  return tokens;
}

}  // namespace orvane::pg_scan
