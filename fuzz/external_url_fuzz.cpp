// Fuzz target for the external link rule: the page asks the shell to open a
// link in the user's browser, and only links to the website may pass.
//
// For any bytes: parse() and allowed_external_url() return without fault,
// and a refusal is always the same external_url_rejected error. A link that
// is allowed opens as its normalised href, so that href must itself be
// allowed, normalise to itself, and still be https on the website's host
// with no user information and no port.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/system/external_url.hpp"

namespace {

// The domain the application allows (app/context.hpp's kWebsiteDomain).
constexpr std::string_view kDomain = "orvane.app";

[[noreturn]] void fault(const char* what, std::string_view input, std::string_view href) {
  std::fprintf(stderr, "external_url_fuzz: %s\ninput: %.*s\nhref:  %.*s\n", what,
               static_cast<int>(input.size()), input.data(), static_cast<int>(href.size()), href.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace url = orvane::external_url;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto parsed = url::parse(input)) {
    // Whatever parses serialises, and its href parses again.
    const std::string href = parsed->href();
    if (parsed->scheme != "http" && parsed->scheme != "https") fault("parsed a scheme other than http(s)", input, href);
    if (parsed->path.empty() || parsed->path.front() != '/') fault("parsed path does not begin with /", input, href);
    (void)url::parse(href);
  }

  auto allowed = url::allowed_external_url(input, kDomain);
  if (!allowed) {
    if (allowed.error().code() != orvane::CommandErrorCode::external_url_rejected ||
        allowed.error().message() != "Orvane only opens links to orvane.app.") {
      fault("refused with another error", input, allowed.error().message());
    }
    return 0;
  }

  const std::string href = allowed->href();
  if (allowed->scheme != "https") fault("allowed a scheme other than https", input, href);
  if (allowed->host != kDomain && allowed->host != "www.orvane.app") fault("allowed another host", input, href);
  if (!allowed->username.empty() || !allowed->password.empty()) fault("allowed user information", input, href);
  if (allowed->port) fault("allowed a port", input, href);
  if (href.rfind("https://orvane.app/", 0) != 0 && href.rfind("https://www.orvane.app/", 0) != 0) {
    fault("the opened link does not start with the website", input, href);
  }

  auto again = url::allowed_external_url(href, kDomain);
  if (!again) fault("the normalised link is not allowed", input, href);
  if (again->href() != href) fault("the normalised link normalises to something else", input, again->href());
  return 0;
}
