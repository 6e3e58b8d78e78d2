// The secret cache: passwords read from a secret manager's tool, kept in
// memory for five minutes so that opening several connections of one profile
// (or of several profiles naming the same secret) runs the tool once.
//
// One process-wide map from (manager, reference trimmed of white space) to
// the secret and the monotonic time the tool returned it. An entry lives 300
// seconds from that time; serving it does not extend its life. Expiry is
// applied at every lookup (no timer), so an expired secret may stay in memory
// until the next lookup of any reference. Every secret leaving the map
// (expired, replaced or forgotten) is overwritten with zeros. Nothing is ever
// written to disk.
//
// The mutex is held only for the in-memory work of one call, never across a
// tool run: two reads of the same uncached reference both run the tool and
// the later insert wins.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/connection_security/secret_source.hpp"
#include "core/secret/secret.hpp"

namespace orvane::connection_security::secret_source {

struct SecretKey {
  SecretManager manager;
  // Trimmed of white space at both ends.
  std::string reference;

  friend auto operator<=>(const SecretKey&, const SecretKey&) = default;
};

// The cache key of a manager and a reference as the user wrote it.
SecretKey secret_key(SecretManager manager, std::string_view reference);

class SecretCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{300};

  // Removes (and wipes) every entry 300 whole seconds old or older at `now`,
  // then answers a copy of the key's secret, if there is one.
  std::optional<Secret> lookup(const SecretKey& key, Clock::time_point now);
  // Stores a secret read at `now`; an entry already under the key is
  // replaced and its secret wiped. Expires nothing else.
  void insert(SecretKey key, Secret secret, Clock::time_point now);
  // Removes (and wipes) the key's entry; whether there was one.
  bool forget(const SecretKey& key);
  void clear();
  std::size_t size() const;

 private:
  struct Cached {
    Secret secret;
    Clock::time_point read_at;
  };

  mutable std::mutex mutex_;
  std::map<SecretKey, Cached> entries_;
};

// The process-wide cache, created empty on first use and never destroyed.
SecretCache& cache();

// Removes the entry of the manager and the trimmed reference from the
// process-wide cache and wipes its secret; nothing happens without one.
void forget(SecretManager manager, std::string_view reference);

}  // namespace orvane::connection_security::secret_source
