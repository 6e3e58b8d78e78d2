// Release service addresses and release documents (see the header).
#include "core/updates/release_feed.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/json/codec.hpp"
#include "core/updates/release_settings.hpp"

namespace orvane::updates {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// A segment that, once a server or proxy decodes it or splits it at a slash
// or backslash, could name "." or "..".
bool is_dot_segment(std::string_view segment) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = segment.find_first_of("/\\", start);
    std::string_view part = segment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "." || part == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> release_base_url() {
  std::string text(trim(release_base_text()));
  if (text.empty()) return std::nullopt;
  Url url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme || *scheme != "https") return std::nullopt;
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
      url_part(url.get(), CURLUPART_QUERY) || url_part(url.get(), CURLUPART_FRAGMENT))
    return std::nullopt;
  // curl reads "https://host?" and "https://host#" as having no query or
  // fragment; the text itself must not carry the separators either.
  if (text.find_first_of("?#") != std::string::npos) return std::nullopt;
  std::string authority = *host;
  if (auto port = url_part(url.get(), CURLUPART_PORT)) authority.append(":").append(*port);
  std::string path = url_part(url.get(), CURLUPART_PATH).value_or(std::string());
  if (path.empty()) path.push_back('/');
  return fmt::format("https://{}{}", authority, path);
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char ch : segment) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(ch)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 0x0f]);
    }
  }
  return out;
}

Result<std::string, std::string> release_address(std::string_view base, const std::vector<std::string>& segments) {
  const std::string invalid = "Invalid release URL.";
  // The base comes from release_base_url: "https://authority/path".
  std::size_t authority = base.find("://");
  if (authority == std::string_view::npos) return fail(invalid);
  std::size_t path_start = base.find('/', authority + 3);
  if (path_start == std::string_view::npos) return fail(invalid);
  std::string address(base);
  if (!address.empty() && address.back() == '/') address.pop_back();
  for (const auto& segment : segments) {
    if (is_dot_segment(segment)) return fail(invalid);
    address += '/';
    address += encode_path_segment(segment);
  }
  return address;
}

std::optional<std::string> usage_report_url(std::string_view base) {
  auto address = release_address(base, {"v1", "usage-report"});
  if (!address) return std::nullopt;
  return std::move(address).value();
}

std::optional<std::string> updater_endpoint(std::string_view base) {
  auto address = release_address(base, {"channels", "tester", "latest.json"});
  if (!address) return std::nullopt;
  return *address + "?v={{current_version}}&t={{target}}&a={{arch}}";
}

HttpLimits release_document_limits() {
  HttpLimits limits;
  limits.connect = std::chrono::seconds(10);
  limits.total = std::chrono::seconds(30);
  limits.stall = std::chrono::seconds(15);
  limits.max_body_bytes = 8u << 20;
  return limits;
}

Result<nlohmann::ordered_json, std::string> fetch_release_json(const std::vector<std::string>& segments,
                                                               const HttpLimits& limits) {
  auto base = release_base_url();
  if (!base) return fail(std::string("Release feed is not configured."));
  auto address = release_address(*base, segments);
  if (!address) return fail(std::move(address).error());
  HttpRequest request;
  request.url = *address;
  request.limits = limits;
  auto body = http_get_body(request);
  if (!body) return fail(std::move(body).error().message);
  // The document is handed on and written out again to the front end, and
  // writing recurses once per level: json::parse refuses a document nested
  // deeper than the writer can follow. Its text says where the JSON broke.
  auto parsed = json::parse(*body);
  if (!parsed) return fail(fmt::format("error decoding response body from {}: {}", *address, parsed.error()));
  return std::move(parsed).value();
}

}  // namespace orvane::updates
