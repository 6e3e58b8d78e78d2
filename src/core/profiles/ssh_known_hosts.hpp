// The SSH host keys the user has confirmed, as the local store keeps them in
// ssh_known_hosts: one row per (host, port, algorithm), the key in its
// OpenSSH text form. The host is stored exactly as given; callers pass it
// normalised (the host-key registry does).
#pragma once

#include <cstdint>
#include <string>

#include "core/ssh_tunnel/public_key.hpp"

namespace orvane::profiles {

// One trusted key as ProfileStore::ssh_host_keys reads it.
struct KnownHostKey {
  std::string host;
  std::uint16_t port = 0;
  ssh_tunnel::SshPublicKey key;
};

}  // namespace orvane::profiles
