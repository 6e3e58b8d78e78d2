// NamedSecrets: named byte secrets of any length in the operating system's
// secret store, all under one service name (the Microsoft sign-in records use
// the application identifier + ".entra", the agent masking keys
// + ".agent-masks"). KeychainSecrets is the desktop Secret Service form: the
// item is addressed by (service, name). It holds nothing but its service name
// and options, so one instance may be used from any thread; every call
// addresses the Secret Service anew and may block (blocking pool only).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/keychain/secret_service.hpp"
#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::keychain {

class NamedSecrets {
 public:
  virtual ~NamedSecrets() = default;
  // The bytes; no value when no such secret exists.
  virtual Result<std::optional<Secret>> load(std::string_view name) = 0;
  virtual Status<> store(std::string_view name, std::span<const std::uint8_t> bytes) = 0;
  // An absent secret counts as removed.
  virtual Status<> remove(std::string_view name) = 0;
};

// No item gives no value on load and success on remove; every other failure
// is database_key_unavailable "Orvane could not access its encryption key
// from the operating system.".
class KeychainSecrets final : public NamedSecrets {
 public:
  explicit KeychainSecrets(std::string service, SecretServiceOptions options = {});

  const std::string& service() const { return service_; }

  Result<std::optional<Secret>> load(std::string_view name) override;
  Status<> store(std::string_view name, std::span<const std::uint8_t> bytes) override;
  Status<> remove(std::string_view name) override;

 private:
  std::string service_;
  SecretServiceOptions options_;
};

}  // namespace orvane::keychain
