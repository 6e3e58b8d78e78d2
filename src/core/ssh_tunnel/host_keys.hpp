// The process-wide SSH host-key registry: the keys the user trusts, per host
// and port, and the pending key an earlier connection attempt met and could
// not trust, which the window shows the user for confirmation.
//
//   connection meets an unknown key -> remember_pending(host, port, key)
//     -> the window shows key's fingerprint
//     -> trust_ssh_host_key -> trust_pending: stored, then trusted
//   forget_ssh_host_key -> forget: stored keys deleted, trust withdrawn
//
// Hosts are compared normalised (normalise_host). The trusted keys are
// loaded from the local store at start-up and after a secure-storage reset
// (load_trusted). The registry's mutex is never held while the store is
// written.
//
// This is the part of the SSH tunnels that the confirmation commands need;
// the tunnels themselves (which call remember_pending and is_trusted while
// checking a server's key) are built with the SSH connections.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/ssh_tunnel/public_key.hpp"

namespace orvane::profiles {
class ProfileStore;
}

namespace orvane::ssh_tunnel {

// Surrounding white space trimmed, then one pair of enclosing square
// brackets removed (when the text both starts with "[" and ends with "]"),
// then ASCII letters lower-cased.
std::string normalise_host(std::string_view host);

// connection_ssh_host_key_unknown "The SSH server's host key is no longer
// the one shown. Connect again to see its current fingerprint.".
CommandError host_key_unknown();

class HostKeyRegistry {
 public:
  using Endpoint = std::pair<std::string, std::uint16_t>;  // normalised host, port

  // Keeps `key` as the pending key of (host, port), replacing an earlier
  // pending one.
  void remember_pending(std::string_view host, std::uint16_t port, SshPublicKey key);
  std::optional<SshPublicKey> pending(std::string_view host, std::uint16_t port) const;
  // Whether `key` is among the trusted keys of (host, port).
  bool is_trusted(std::string_view host, std::uint16_t port, const SshPublicKey& key) const;
  std::vector<SshPublicKey> trusted(std::string_view host, std::uint16_t port) const;

  // The user confirmed the key with `fingerprint` (white space trimmed).
  // The pending key of (host, port) must have exactly that fingerprint,
  // else host_key_unknown(). That key, as verified under the registry's
  // lock, is stored (the store's error is returned unchanged) and then
  // trusted, replacing a trusted key of the same algorithm; the pending
  // entry is removed only if it still holds a key of that fingerprint (a
  // newer attempt may have left another key meanwhile).
  Status<> trust_pending(profiles::ProfileStore& store, std::string_view host, std::uint16_t port,
                         std::string_view fingerprint);
  // Deletes the stored keys of (host, port) (the store's error returned
  // unchanged, the registry then untouched), then withdraws their trust; a
  // pending key stays. Whether the store deleted any row.
  Result<bool> forget(profiles::ProfileStore& store, std::string_view host, std::uint16_t port);
  // Replaces the trusted keys with the stored ones; a store that cannot be
  // read counts as holding none.
  void load_trusted(profiles::ProfileStore& store);

 private:
  mutable std::mutex mutex_;
  std::map<Endpoint, SshPublicKey> pending_;
  std::map<Endpoint, std::vector<SshPublicKey>> trusted_;
};

// The process-wide registry.
HostKeyRegistry& host_key_registry();

}  // namespace orvane::ssh_tunnel
