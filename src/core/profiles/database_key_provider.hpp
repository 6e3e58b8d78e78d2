// DatabaseKeyProvider: the holder of the store key in the operating system's
// secret store, once secure storage is activated. The desktop implementation
// (SystemDatabaseKeyProvider) addresses one item: service = the application
// identifier followed by ".metadata", account "database-key-v1", secret = the
// 32 raw key bytes.
//
// The Secret Service client is not part of this build yet: the provider
// answers "no key" and refuses to store or remove, which leaves every store in
// bootstrap mode and reports an existing store without a bootstrap file as
// having lost its key.
#pragma once

#include <optional>
#include <string>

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

class SystemDatabaseKeyProvider final : public DatabaseKeyProvider {
 public:
  static constexpr const char* kAccount = "database-key-v1";

  // `application_identifier` is the reverse-domain identifier; the item's
  // service name is derived from it.
  explicit SystemDatabaseKeyProvider(std::string application_identifier);

  const std::string& service() const { return service_; }

  Result<std::optional<Secret>> load() override;
  Status<> store(const Secret& key) override;
  Status<> remove() override;

 private:
  std::string service_;
};

// database_key_unavailable "Orvane could not access its encryption key from
// the operating system.": the secret store or the random source failed.
CommandError database_key_unavailable();

}  // namespace orvane::profiles
