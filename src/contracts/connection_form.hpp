// The replies of the connection form's lookups: a database server found on
// this machine, and a host alias of the user's SSH configuration. Written
// only, keys in declared order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace orvane::contracts {

struct LocalDatabaseServer {
  std::string engine;  // "postgresql", "mysql", "mariadb" or "sqlserver"
  std::uint16_t port = 0;

  friend bool operator==(const LocalDatabaseServer&, const LocalDatabaseServer&) = default;
};
ORVANE_RECORD(LocalDatabaseServer, engine, port)

struct SshConfigHost {
  std::string alias;
  std::optional<std::string> host_name;  // "%h" already replaced by the alias
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::optional<std::string> identity_file;
  std::optional<std::string> proxy_jump;

  friend bool operator==(const SshConfigHost&, const SshConfigHost&) = default;
};
ORVANE_RECORD(SshConfigHost, alias, host_name, user, port, identity_file, proxy_jump)

}  // namespace orvane::contracts
