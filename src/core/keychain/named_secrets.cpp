// Named secrets in the desktop Secret Service.
#include "core/keychain/named_secrets.hpp"

#include "core/profiles/database_key_provider.hpp"

namespace orvane::keychain {

KeychainSecrets::KeychainSecrets(std::string service, SecretServiceOptions options)
    : service_(std::move(service)), options_(std::move(options)) {}

Result<std::optional<Secret>> KeychainSecrets::load(std::string_view name) {
  auto loaded = load_secret({service_, std::string(name)}, options_);
  if (!loaded) return fail(profiles::database_key_unavailable());
  return std::move(*loaded);
}

Status<> KeychainSecrets::store(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string label = service_ + " " + std::string(name);
  if (!store_secret({service_, std::string(name)}, bytes, label, options_)) {
    return fail(profiles::database_key_unavailable());
  }
  return ok();
}

Status<> KeychainSecrets::remove(std::string_view name) {
  if (!remove_secret({service_, std::string(name)}, options_)) return fail(profiles::database_key_unavailable());
  return ok();
}

}  // namespace orvane::keychain
