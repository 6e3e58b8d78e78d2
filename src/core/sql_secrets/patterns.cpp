// PCRE2 compilation, searching and replacing for SQL redaction.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/sql_secrets/patterns.hpp"

#include <pcre2.h>

#include <array>
#include <cstdint>
#include <memory>

#include "core/text/unicode.hpp"

namespace orvane::sql_secrets {
namespace {

struct PatternSource {
  std::string_view expression;
  // The replacement text; empty for the patterns that are only searched.
  std::string_view replacement;
};

// Indexed by Pattern.
constexpr std::array<PatternSource, 5> kSources = {{
    {R"((?i)\b([a-z][a-z0-9+.\-]*://[^\s:/@'"]*):[^\s@'"/]*(@|$))", "${1}:<redacted>${2}"},
    {R"((?i)\b([a-z][a-z0-9+.\-]*://[^\s:/@'"]*):[^\s'"?#]*@)", "${1}:<redacted>@"},
    // The value part with possessive repeats: the same matches as with plain
    // ones (nothing follows the value, so the longest is always taken), but
    // without one backtracking frame per byte, which made a long value cost
    // quadratic time and fail at the depth limit.
    {R"((?is)\b(password|passwd)([ \t\n\r\f\v]*=[ \t\n\r\f\v]*)(?:'(?:[^'\\]++|\\.)*+'?|(?:[^ \t\n\r\f\v\\]++|\\.)++))",
     "${1}${2}<redacted>"},
    {R"((?i)\b(?:\w*_)?(?:password|identified)\b)", ""},
    {R"(^%(?:\d+\$)?-?\d*[sIL]$)", ""},
}};

// Per match: backtracking steps, nesting depth, and heap in KiB. Far above
// what any of the four patterns needs on a text of kPatternInputLimit bytes
// without pathological structure, far below what would stall a caller.
constexpr std::uint32_t kMatchLimit = 2'000'000;
constexpr std::uint32_t kDepthLimit = 20'000;
constexpr std::uint32_t kHeapLimitKib = 32 * 1024;

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

Code compile(std::string_view expression) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), options, &error_code,
                            &error_offset, nullptr));
}

// The compiled patterns; an entry is null only if compiling failed, which
// the searches report as "could not tell".
const std::array<Code, kSources.size()>& compiled() {
  static const std::array<Code, kSources.size()> codes = [] {
    std::array<Code, kSources.size()> built;
    for (std::size_t pattern_idx = 0; pattern_idx < kSources.size(); ++pattern_idx) {
      built[pattern_idx] = compile(kSources[pattern_idx].expression);
    }
    return built;
  }();
  return codes;
}

using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;

MatchContext limited_context() {
  MatchContext context(pcre2_match_context_create(nullptr));
  if (context) {
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_depth_limit(context.get(), kDepthLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKib);
  }
  return context;
}

const pcre2_code* code_of(Pattern pattern) { return compiled()[static_cast<std::size_t>(pattern)].get(); }

}  // namespace

std::optional<bool> pattern_matches(Pattern pattern, std::string_view text) {
  if (text.size() > kPatternInputLimit || !text::is_valid_utf8(text)) return std::nullopt;
  const pcre2_code* code = code_of(pattern);
  if (code == nullptr) return std::nullopt;
  const MatchContext context = limited_context();
  if (!context) return std::nullopt;
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return std::nullopt;
  const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK,
                                 data.get(), context.get());
  if (result >= 0) return true;
  if (result == PCRE2_ERROR_NOMATCH) return false;
  return std::nullopt;
}

namespace {

std::optional<std::string> substitute(const pcre2_code* code, pcre2_match_context* context,
                                      std::string_view replacement, std::string_view text,
                                      std::uint32_t match_options) {
  const std::uint32_t options =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY |
      PCRE2_NO_UTF_CHECK | match_options;
  // A match is at least 6 bytes long and its replacement adds at most 10
  // bytes to it, so three times the text is enough; should it not be, PCRE2
  // tells the size it needs and the substitution is made once more.
  std::string output(text.size() * 3 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE output_size = output.size();
    const int result = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options,
                                        nullptr, context, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                        replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()),
                                        &output_size);
    if (result >= 0) {
      output.resize(output_size);
      return output;
    }
    if (result != PCRE2_ERROR_NOMEMORY) return std::nullopt;
    // output_size now holds the length needed, terminating zero included.
    output.assign(output_size, '\0');
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pattern_replace_all(Pattern pattern, std::string_view text) {
  const std::string_view replacement = kSources[static_cast<std::size_t>(pattern)].replacement;
  if (replacement.empty() || text.size() > kPatternInputLimit || !text::is_valid_utf8(text)) return std::nullopt;
  const pcre2_code* code = code_of(pattern);
  if (code == nullptr) return std::nullopt;
  const MatchContext context = limited_context();
  if (!context) return std::nullopt;
  if (pattern != Pattern::url_credentials && pattern != Pattern::url_credentials_to_last_at) {
    return substitute(code, context.get(), replacement, text, 0);
  }

  // A URL pattern tries every word start before a "://" and scans from it
  // to the "://": time quadratic in the length of a run like "a.a.a.a...",
  // which no match limit catches (the scan does not backtrack). No URL
  // match crosses white space or a quote (every part of both patterns
  // excludes them), so each stretch between them is searched on its own,
  // and a stretch holding "://" may be at most kUrlStretchLimit bytes long.
  // "$" is the end of the whole text: a stretch that does not end the text
  // is searched with NOTEOL.
  constexpr std::string_view kBreaks = " \t\n\r\f\v'\"";
  std::string output;
  output.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t stretch_end = text.find_first_of(kBreaks, pos);
    if (stretch_end == pos) {
      output.push_back(text[pos++]);
      continue;
    }
    if (stretch_end == std::string_view::npos) stretch_end = text.size();
    const std::string_view stretch = text.substr(pos, stretch_end - pos);
    if (stretch.find("://") == std::string_view::npos) {
      output.append(stretch);
    } else {
      if (stretch.size() > kUrlStretchLimit) return std::nullopt;
      const std::uint32_t options = stretch_end == text.size() ? 0 : PCRE2_NOTEOL;
      std::optional<std::string> replaced = substitute(code, context.get(), replacement, stretch, options);
      if (!replaced) return std::nullopt;
      output.append(*replaced);
    }
    pos = stretch_end;
  }
  return output;
}

}  // namespace orvane::sql_secrets
