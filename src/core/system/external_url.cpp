// Link parsing and the external link allow rule.
#include "core/system/external_url.hpp"

#include <charconv>
#include <vector>

#include "core/text/unicode.hpp"

namespace orvane::external_url {
namespace {

bool is_alpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
int hex_value(char ch) {
  if (is_digit(ch)) return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '%' && pos + 2 < text.size()) {
      int high = hex_value(text[pos + 1]);
      int low = hex_value(text[pos + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        pos += 2;
        continue;
      }
    }
    out.push_back(text[pos]);
  }
  return out;
}

// Percent-encodes bytes outside printable ASCII and the given extra set.
std::string encode(std::string_view text, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7F || extra.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string normalise_path(std::string_view raw) {
  std::vector<std::string> segments;
  std::size_t pos = 0;
  if (!raw.empty() && raw.front() == '/') pos = 1;
  bool trailing_slash = false;
  while (true) {
    std::size_t end = raw.find('/', pos);
    std::string_view segment = raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string lowered = text::ascii_lower(segment);
    bool is_dot = segment == "." || lowered == "%2e";
    bool is_dot_dot = segment == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
    bool last = end == std::string_view::npos;
    if (is_dot_dot) {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else if (is_dot) {
      trailing_slash = last;
    } else {
      segments.emplace_back(encode(segment, "\"<>`{}"));
      trailing_slash = false;
    }
    if (last) break;
    pos = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out.push_back('/');
    out += segment;
  }
  if (trailing_slash || out.empty()) out.push_back('/');
  return out;
}

}  // namespace

std::string ParsedUrl::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<ParsedUrl> parse(std::string_view input) {
  // Leading/trailing C0 controls and spaces are dropped, tabs and line breaks
  // removed anywhere, as browsers do.
  std::string text;
  for (char ch : input)
    if (ch != '\t' && ch != '\n' && ch != '\r') text.push_back(ch);
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string_view rest(text.data() + begin, end - begin);

  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) return std::nullopt;
  for (char ch : rest.substr(0, colon))
    if (!is_alpha(ch) && !is_digit(ch) && ch != '+' && ch != '-' && ch != '.') return std::nullopt;
  ParsedUrl url;
  url.scheme = text::ascii_lower(rest.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto separator = userinfo.find(':');
    url.username = encode(userinfo.substr(0, separator), "\"#<>?`{}/:;=@[\\]^|");
    if (separator != std::string_view::npos)
      url.password = encode(userinfo.substr(separator + 1), "\"#<>?`{}/:;=@[\\]^|");
  }
  std::string_view host_text = authority;
  if (!authority.empty() && authority.front() != '[') {
    if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      std::string_view port_text = authority.substr(port_colon + 1);
      if (!port_text.empty()) {
        unsigned long value = 0;
        for (char ch : port_text) {
          if (!is_digit(ch)) return std::nullopt;
          value = value * 10 + static_cast<unsigned long>(ch - '0');
          if (value > 65535) return std::nullopt;
        }
        std::uint16_t default_port = url.scheme == "https" ? 443 : 80;
        if (value != default_port) url.port = static_cast<std::uint16_t>(value);
      }
    }
  }
  if (!host_text.empty() && host_text.front() == '[') {
    // IPv6 literal: kept as written; never an allowed host.
    url.host = text::ascii_lower(host_text);
  } else {
  std::string decoded = percent_decode(host_text);
  if (decoded.empty()) return std::nullopt;
  for (char ch : decoded) {
    auto byte = static_cast<unsigned char>(ch);
    // Non-ASCII hosts would need international-name mapping; they are never
    // one of the allowed ASCII domains, so they are refused outright.
    if (byte <= 0x20 || byte >= 0x7F) return std::nullopt;
    if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return std::nullopt;
  }
  url.host = text::ascii_lower(decoded);
  }

  std::string path_text(rest.substr(0, rest.find_first_of("?#")));
  for (char& ch : path_text)
    if (ch == '\\') ch = '/';
  url.path = normalise_path(path_text);
  if (auto question = rest.find('?'); question != std::string_view::npos &&
                                      question < rest.find('#')) {
    std::size_t hash = rest.find('#');
    url.query = encode(rest.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos
                                                                                 : hash - question - 1),
                       "\"#<>'");
  }
  if (auto hash = rest.find('#'); hash != std::string_view::npos)
    url.fragment = encode(rest.substr(hash + 1), "\"<>`");
  return url;
}

namespace {

bool is_ip_address(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  // The last label all digits (or hex with 0x) makes WHATWG read an IPv4 address.
  std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (last.empty() && host.size() > 1) {
    std::string_view trimmed = host.substr(0, host.size() - 1);
    last = trimmed.substr(trimmed.rfind('.') == std::string_view::npos ? 0 : trimmed.rfind('.') + 1);
  }
  if (last.empty()) return false;
  bool digits = true;
  for (char ch : last) digits = digits && is_digit(ch);
  if (digits) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

}  // namespace

Result<ParsedUrl> allowed_external_url(std::string_view text, std::string_view website_domain) {
  CommandError rejected(CommandErrorCode::external_url_rejected,
                        fmt::format("Orvane only opens links to {}.", website_domain));
  auto url = parse(text::trim_unicode_space(text));
  if (!url) return fail(rejected);
  std::string www = fmt::format("www.{}", website_domain);
  if (is_ip_address(url->host) || (url->host != website_domain && url->host != www)) return fail(rejected);
  if (url->scheme != "https") return fail(rejected);
  if (!url->username.empty() || !url->password.empty()) return fail(rejected);
  if (url->port) return fail(rejected);
  return std::move(*url);
}

}  // namespace orvane::external_url
