// Host-name resolution (see resolve.hpp).
#include "core/address_race/resolve.hpp"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace orvane::address_race {
namespace {

CommandError not_resolved() {
  return {CommandErrorCode::connection_name_resolution_failed, "Orvane could not resolve the server's hostname."};
}

bool is_v6(const std::string& address) { return address.find(':') != std::string::npos; }

}  // namespace

std::vector<std::string> interleave_families(const std::vector<std::string>& addresses) {
  std::vector<std::string> first_family;
  std::vector<std::string> other_family;
  std::vector<std::string> seen;
  for (const std::string& address : addresses) {
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    seen.push_back(address);
    (is_v6(address) == is_v6(seen.front()) ? first_family : other_family).push_back(address);
  }
  std::vector<std::string> ordered;
  ordered.reserve(seen.size());
  for (std::size_t position = 0; position < std::max(first_family.size(), other_family.size()); ++position) {
    if (position < first_family.size()) ordered.push_back(std::move(first_family[position]));
    if (position < other_family.size()) ordered.push_back(std::move(other_family[position]));
  }
  return ordered;
}

runtime::Task<Result<std::vector<std::string>>> resolve_host(std::string host, std::uint16_t port) {
  // getaddrinfo reads a C string: a NUL would make it resolve a prefix of
  // the name while TLS checks the whole of it.
  if (host.empty() || host.find('\0') != std::string::npos) co_return fail(not_resolved());
  const runtime::Executor executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  const std::string service = std::to_string(port);
  boost::system::error_code error;
  const auto results = co_await resolver.async_resolve(host, service, asio::ip::resolver_base::numeric_service,
                                                       asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return fail(not_resolved());
  std::vector<std::string> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  if (addresses.empty()) co_return fail(not_resolved());
  co_return interleave_families(addresses);
}

Resolver system_resolver() {
  return [](std::string host, std::uint16_t port) { return resolve_host(std::move(host), port); };
}

}  // namespace orvane::address_race
