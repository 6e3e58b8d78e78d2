// Clipboard connection URL candidates (see connection_url.hpp).
#include "core/local_integrations/connection_url.hpp"

#include <array>

#include "core/text/unicode.hpp"

namespace orvane::local_integrations {
namespace {

constexpr std::size_t kMaxUrlBytes = 2048;

constexpr std::array<std::string_view, 6> kSchemes = {"postgres://", "postgresql://", "mysql://",
                                                      "mariadb://",  "sqlserver://",  "mssql://"};

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t byte_idx = 0; byte_idx < prefix.size(); ++byte_idx) {
    char c = text[byte_idx];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[byte_idx]) return false;
  }
  return true;
}

// Whether any code point of the (already trimmed) text is white space.
bool has_inner_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    if (text::trim_unicode_space(rest).data() != rest.data()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> connection_url_candidate(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxUrlBytes) return std::nullopt;
  if (has_inner_space(trimmed)) return std::nullopt;
  for (const std::string_view scheme : kSchemes) {
    if (starts_with_ignoring_ascii_case(trimmed, scheme) && trimmed.size() > scheme.size()) {
      return std::string(trimmed);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::local_integrations
