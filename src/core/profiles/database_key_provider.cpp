// The desktop secret-store key provider, in its form without a Secret Service
// client: no key is ever found, and storing or removing one fails.
#include "core/profiles/database_key_provider.hpp"

namespace orvane::profiles {

CommandError database_key_unavailable() {
  return {CommandErrorCode::database_key_unavailable,
          "Orvane could not access its encryption key from the operating system."};
}

SystemDatabaseKeyProvider::SystemDatabaseKeyProvider(std::string application_identifier)
    : service_(std::move(application_identifier) + ".metadata") {}

Result<std::optional<Secret>> SystemDatabaseKeyProvider::load() { return std::optional<Secret>(); }

Status<> SystemDatabaseKeyProvider::store(const Secret&) { return fail(database_key_unavailable()); }

Status<> SystemDatabaseKeyProvider::remove() { return fail(database_key_unavailable()); }

}  // namespace orvane::profiles
