// DatabaseKeyProvider: the holder of the store key in the operating system's
// secret store, once secure storage is activated. The desktop implementation
// (SystemDatabaseKeyProvider) addresses one Secret Service item: service =
// the application identifier followed by ".metadata", account
// "database-key-v1", secret = the 32 raw key bytes (stored as bytes, not as
// text). Tests put providers of their own behind the same interface.
//
// Every call may block on D-Bus (see core/keychain/secret_service.hpp): the
// store thread and the blocking pool only.
#pragma once

#include <optional>
#include <string>

#include "core/keychain/secret_service.hpp"
#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::profiles {

class DatabaseKeyProvider {
 public:
  virtual ~DatabaseKeyProvider() = default;
  // The 32-byte key; no value when the secret store holds no such item.
  virtual Result<std::optional<Secret>> load() = 0;
  virtual Status<> store(const Secret& key) = 0;
  // An absent item counts as removed.
  virtual Status<> remove() = 0;
};

// load: no item gives no value; an item whose secret is not 32 bytes is
// database_key_invalid "Orvane could not unlock its encrypted local data.".
// Every other failure (no session bus, no Secret Service, a locked item, a
// refusal, the time limit) is database_key_unavailable.
class SystemDatabaseKeyProvider final : public DatabaseKeyProvider {
 public:
  static constexpr const char* kAccount = "database-key-v1";

  // `application_identifier` is the reverse-domain identifier; the item's
  // service name is derived from it. `options` carry the time limit of one
  // call and, for tests, the bus to use.
  explicit SystemDatabaseKeyProvider(std::string application_identifier,
                                     keychain::SecretServiceOptions options = {});

  const std::string& service() const { return address_.service; }

  Result<std::optional<Secret>> load() override;
  Status<> store(const Secret& key) override;
  Status<> remove() override;

 private:
  keychain::SecretAddress address_;
  keychain::SecretServiceOptions options_;
};

// database_key_unavailable "Orvane could not access its encryption key from
// the operating system.": the secret store or the random source failed.
CommandError database_key_unavailable();

}  // namespace orvane::profiles
