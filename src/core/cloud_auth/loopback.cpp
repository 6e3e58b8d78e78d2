// Loopback host test.
#include "core/cloud_auth/loopback.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "core/text/unicode.hpp"

namespace orvane::cloud_auth {

bool is_loopback_host(std::string_view host) {
  std::string_view text = text::trim_unicode_space(host);
  if (text.starts_with('[')) text.remove_prefix(1);
  if (text.ends_with(']')) text.remove_suffix(1);
  if (text::ascii_lower(text) == "localhost") return true;

  // inet_pton wants a NUL-terminated string and refuses embedded NULs,
  // zone ids and the shorthand IPv4 forms ("127.1"), as an address parser
  // should.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string address(text);
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, address.c_str(), v6) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(v6, kLoopback, sizeof v6) == 0;
  }
  return false;
}

}  // namespace orvane::cloud_auth
