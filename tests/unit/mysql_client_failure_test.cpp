// How a MySQL/MariaDB client error is classed for the wording of connection
// failures: server errors, refused connections (also when the library lost
// the system's error number while connecting without blocking), time limits
// (ours and the system's), and everything else.
#include <gtest/gtest.h>

#include "core/mysql/client.hpp"

namespace my = orvane::mysql;

TEST(MysqlClientFailure, classes_each_kind_of_client_error) {
  struct Case {
    std::uint32_t code;
    const char* text;
    my::ClientFailure kind;
  };
  const Case cases[] = {
      {1045, "Access denied for user 'x'@'127.0.0.1' (using password: YES)", my::ClientFailure::server},
      {1130, "Host '10.0.0.1' is not allowed to connect (111)", my::ClientFailure::server},
      {3159, "Connections using insecure transport are prohibited", my::ClientFailure::server},
      {0, "The connection attempt timed out.", my::ClientFailure::timed_out},
      {0, "The operation was abandoned; the connection is unusable.", my::ClientFailure::other},
      {2002, "Can't connect to server on '127.0.0.1' (0)", my::ClientFailure::refused},
      {2002, "Can't connect to server on '127.0.0.1' (111)", my::ClientFailure::refused},
      {2002, "Can't connect to server on '127.0.0.1' (115)", my::ClientFailure::refused},
      {2003, "Can't connect to server on '::1' (111)", my::ClientFailure::refused},
      {2003, "Can't connect to server on '192.0.2.1' (110)", my::ClientFailure::timed_out},
      {2013, "Lost connection to server at 'handshake: reading initial communication packet', system error: 110",
       my::ClientFailure::timed_out},
      {2013, "Lost connection to server during query", my::ClientFailure::other},
      {2026, "TLS/SSL error: self-signed certificate in certificate chain", my::ClientFailure::other},
      {2005, "The server address is not a numeric address.", my::ClientFailure::other},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(my::client_failure_kind({each.code, "HY000", each.text}), each.kind) << each.code << " " << each.text;
  }
}
