// The allow rule for links the application opens in the user's browser: only
// https links to the product website (and its www form), without user
// information or a non-default port. The link opened is the normalised form,
// never the text the front end sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orvane::external_url {

struct ParsedUrl {
  std::string scheme;    // lower-case
  std::string username;  // as written (percent-encoded)
  std::string password;
  std::string host;      // lower-case ASCII; empty for links without a host
  std::optional<std::uint16_t> port;  // absent when missing or the scheme's default
  std::string path;      // begins with "/" for http(s)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The serialised, normalised link.
  std::string href() const;
};

// Parses an absolute http(s) link the way browsers do for what the allow rule
// looks at (scheme and host lower-cased, percent-decoded host, default port
// dropped, dot segments resolved, tabs and line breaks removed). Other
// schemes and hosts that are not plain ASCII are refused (never allowed).
std::optional<ParsedUrl> parse(std::string_view text);

// The allow rule; the error is external_url_rejected with
// "Orvane only opens links to <domain>.".
Result<ParsedUrl> allowed_external_url(std::string_view text, std::string_view website_domain);

}  // namespace orvane::external_url
