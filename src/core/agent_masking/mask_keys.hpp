// MaskKeys: the agent masking keys of saved profiles, 32 random bytes each,
// kept in the operating system's secret store under a name per profile and
// cached in memory once read. Managed state, one per process.
//
// LEAST FORM: only what profile and workspace deletion need, forgetting a
// key. Creating, loading and using keys join with agent masking.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/keychain/named_secrets.hpp"
#include "core/secret/secret.hpp"

namespace orvane::agent_masking {

class MaskKeys {
 public:
  // `secrets` is the secret store of the keys (the Secret Service under the
  // application identifier + ".agent-masks" in the application); null keeps
  // keys in the cache only.
  explicit MaskKeys(std::shared_ptr<keychain::NamedSecrets> secrets) : secrets_(std::move(secrets)) {}

  // Removes the key from the cache (its bytes are wiped with it), then asks
  // the secret store to delete the key of that name. The outcome is not
  // reported: a key the store cannot delete stays there unused. Blocks on the
  // secret store (blocking pool only).
  void forget(std::string_view key_name);

  // Puts a key into the cache (agent masking, and tests).
  void remember(std::string key_name, Secret key);
  bool cached(std::string_view key_name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Secret, std::less<>> cache_;
  std::shared_ptr<keychain::NamedSecrets> secrets_;
};

}  // namespace orvane::agent_masking
