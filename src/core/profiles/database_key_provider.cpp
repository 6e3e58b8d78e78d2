// The desktop Secret Service key provider.
#include "core/profiles/database_key_provider.hpp"

#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"

namespace orvane::profiles {

CommandError database_key_unavailable() {
  return {CommandErrorCode::database_key_unavailable,
          "Orvane could not access its encryption key from the operating system."};
}

SystemDatabaseKeyProvider::SystemDatabaseKeyProvider(std::string application_identifier,
                                                     keychain::SecretServiceOptions options)
    : address_{std::move(application_identifier) + ".metadata", kAccount}, options_(std::move(options)) {}

Result<std::optional<Secret>> SystemDatabaseKeyProvider::load() {
  auto loaded = keychain::load_secret(address_, options_);
  if (!loaded) return fail(database_key_unavailable());
  if (*loaded && (*loaded)->size() != kStoreKeySize) return fail(database_key_invalid());
  return std::move(*loaded);
}

Status<> SystemDatabaseKeyProvider::store(const Secret& key) {
  auto stored = keychain::store_secret(address_, key.bytes(), "Orvane local data key", options_);
  if (!stored) return fail(database_key_unavailable());
  return ok();
}

Status<> SystemDatabaseKeyProvider::remove() {
  auto removed = keychain::remove_secret(address_, options_);
  if (!removed) return fail(database_key_unavailable());
  return ok();
}

}  // namespace orvane::profiles
