// What deleting saved profiles leaves outside the local store, and its
// clean-up once their rows are gone: each profile's agent masking key in the
// operating system's secret store, and the sample database file when the
// sample connection is deleted.
//
// The sample file is removed only when the deleted profile is the sample
// connection itself (is_sample), its database is the sample file, and no
// profile left in the store still names that file; a user's own profile on
// a copy of the path keeps it.
//
// Both halves block (store and secret store): blocking pool only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvane::agent_masking {
class MaskKeys;
}
namespace orvane::connections {
class ConnectionManager;
}
namespace orvane::profiles {
class ProfileStore;
}

namespace orvane::commands {

struct ProfileLeftovers {
  std::vector<std::string> mask_key_names;
  std::vector<std::filesystem::path> sample_files;
};

// Notes the profile's leftovers before its deletion. A failed read of the
// key name counts as no key; a profile that cannot be read fails with the
// store's error (profile_not_found, profile_store_unavailable), with what
// was noted so far kept.
Status<> note_profile_leftovers(profiles::ProfileStore& store, const connections::ConnectionManager& manager,
                                std::string_view profile_id, ProfileLeftovers& leftovers);

// After the rows are deleted: forgets every noted key (when `keys` is set;
// outcomes unchecked) and removes each noted sample file that no remaining
// profile names (a missing file, or a failed removal, is ignored; when the
// remaining profiles cannot be read the file stays).
void clear_profile_leftovers(profiles::ProfileStore& store, const connections::ConnectionManager& manager,
                             agent_masking::MaskKeys* keys, const ProfileLeftovers& leftovers);

}  // namespace orvane::commands
