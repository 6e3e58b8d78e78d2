// Host-name resolution for the address race: the system resolver's answer,
// each address once, families interleaved so that the race tries IPv6 and
// IPv4 alternately (starting with the family the system put first).
//
// The resolver is injectable: connection openers take a Resolver and use
// system_resolver() unless a test gives its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::address_race {

// (host name, port) -> a non-empty list of IP addresses in standard text form
// (IPv4 dotted, IPv6 without brackets), or connection_name_resolution_failed.
using Resolver = std::function<runtime::Task<Result<std::vector<std::string>>>(std::string host, std::uint16_t port)>;

// Looks the name up with the system resolver (getaddrinfo, on Asio's resolver
// thread) and orders the answer with interleave_families. A lookup that fails
// or yields nothing is connection_name_resolution_failed "Orvane could not
// resolve the server's hostname.". A lookup that the caller abandons keeps
// the resolver thread until getaddrinfo returns; its answer is dropped.
runtime::Task<Result<std::vector<std::string>>> resolve_host(std::string host, std::uint16_t port);

// resolve_host as a Resolver.
Resolver system_resolver();

// Each address once (first occurrence kept), then ordered by alternating
// families starting with the family of the first address: first family,
// other family, first family, ...; each family keeps its own order, and when
// one runs out the rest of the other follows. An address is IPv6 when its
// text holds a ':'.
std::vector<std::string> interleave_families(const std::vector<std::string>& addresses);

}  // namespace orvane::address_race
