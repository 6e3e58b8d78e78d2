// Operating-system error phrases.
#include "core/ssh_tunnel/io_reason.hpp"

#include <cctype>

namespace orvane::ssh_tunnel {

std::string io_reason(std::error_code error) {
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) {
    switch (static_cast<std::errc>(condition.value())) {
      case std::errc::no_such_file_or_directory:
        return "file not found";
      case std::errc::permission_denied:
      case std::errc::operation_not_permitted:
        return "permission denied";
      case std::errc::connection_refused:
        return "connection refused";
      case std::errc::connection_reset:
        return "connection reset";
      case std::errc::host_unreachable:
        return "host unreachable";
      case std::errc::network_unreachable:
        return "network unreachable";
      case std::errc::address_not_available:
        return "address not available";
      case std::errc::timed_out:
        return "timed out";
      default:
        break;
    }
  }
  std::string described = error.message();
  if (!described.empty()) described[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(described[0])));
  return described;
}

}  // namespace orvane::ssh_tunnel
