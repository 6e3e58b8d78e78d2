// Ordering of identifiers as a user expects. See sql_statements.hpp.
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "core/sql_statements/sql_statements.hpp"

namespace orvane {

namespace {

// Full Unicode lower-casing (root locale); invalid UTF-8 reads as U+FFFD.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

}  // namespace

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const std::string lower_a = unicode_lower(a);
  const std::string lower_b = unicode_lower(b);
  if (const auto order = std::string_view(lower_a) <=> std::string_view(lower_b); order != 0) return order;
  return a <=> b;
}

}  // namespace orvane
