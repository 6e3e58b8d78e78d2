// The regular expressions of SQL redaction, on PCRE2.
//
// Each pattern is compiled once, on first use (a function-local static, so
// the first use from several threads compiles it exactly once), and shared
// read-only afterwards; every search gets its own match data. Patterns are
// compiled for UTF-8 with Unicode properties (\b, \w, \s and \d are
// Unicode-aware, as is case-insensitive matching), and "$" means the end of
// the text only, never "before a final line feed".
//
// Work is bounded: every match runs under PCRE2's match, depth and heap
// limits; texts longer than kPatternInputLimit, or not valid UTF-8, are not
// searched at all (the text is checked once here, not once per match); and
// the URL patterns, whose cost is quadratic in the length of a run of
// scheme-like characters before "://", are run stretch by stretch, refusing
// a stretch holding "://" that is longer than kUrlStretchLimit. Each of
// these answers "could not tell" (nullopt), and the caller must then treat
// the text as unsafe: the redaction hides the whole literal rather than
// returning it unmasked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::sql_secrets {

enum class Pattern : unsigned char {
  // Replaced by "${1}:<redacted>${2}": the password of user:password@ in a URL.
  url_credentials,
  // Replaced by "${1}:<redacted>@", after url_credentials: the password of a
  // URL up to the last "@" of its run of non-blank text, for passwords that
  // hold a raw "/" or "@" (url_credentials stops at the first of either and
  // would leave all or part of such a password in the clear). A URL without
  // credentials whose path or query holds an "@" after a port loses the text
  // between the port's colon and that "@": more is hidden, never less.
  url_credentials_to_last_at,
  // Replaced by "${1}${2}<redacted>": the value of password=... in a conninfo text.
  conninfo_password,
  // Searched only: a word that names a password or an IDENTIFIED clause.
  mentions_password,
  // Searched only, against a whole trimmed value: a format placeholder such as %L.
  format_placeholder,
};

// The longest text a pattern is run over.
inline constexpr std::size_t kPatternInputLimit = 256 * 1024;
// The longest stretch of text without white space or quotes that holds
// "://" and is searched for URL credentials.
inline constexpr std::size_t kUrlStretchLimit = 2 * 1024;

// Whether the pattern matches somewhere in the text; nullopt when the engine
// gave up (limit reached, text too long, out of memory).
std::optional<bool> pattern_matches(Pattern pattern, std::string_view text);

// The text with every match of a replacing pattern replaced by its
// replacement; nullopt when the engine gave up. A text without a match comes
// back equal to the input.
std::optional<std::string> pattern_replace_all(Pattern pattern, std::string_view text);

}  // namespace orvane::sql_secrets
