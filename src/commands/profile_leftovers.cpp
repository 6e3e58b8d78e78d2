// Clean-up of what deleted profiles leave outside the store
// (profile_leftovers.hpp).
#include "commands/profile_leftovers.hpp"

#include <system_error>

#include "core/agent_masking/mask_keys.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {

Status<> note_profile_leftovers(profiles::ProfileStore& store, const connections::ConnectionManager& manager,
                                std::string_view profile_id, ProfileLeftovers& leftovers) {
  if (auto key_name = store.existing_agent_mask_key_name(profile_id); key_name && *key_name) {
    leftovers.mask_key_names.push_back(std::move(**key_name));
  }
  auto profile = store.get_profile(profile_id);
  if (!profile) return fail(std::move(profile).error());
  auto sample = store.is_sample_profile(profile_id);
  if (!sample) return fail(std::move(sample).error());
  if (*sample && manager.is_sample_database(profile->database_name)) {
    leftovers.sample_files.emplace_back(profile->database_name);
  }
  return ok();
}

void clear_profile_leftovers(profiles::ProfileStore& store, const connections::ConnectionManager& manager,
                             agent_masking::MaskKeys* keys, const ProfileLeftovers& leftovers) {
  if (keys != nullptr) {
    for (const std::string& key_name : leftovers.mask_key_names) keys->forget(key_name);
  }
  if (leftovers.sample_files.empty()) return;
  auto remaining = store.profile_database_names();
  if (!remaining) return;
  bool still_used = false;
  for (const std::string& database : *remaining) {
    if (manager.is_sample_database(database)) {
      still_used = true;
      break;
    }
  }
  if (still_used) return;
  for (const std::filesystem::path& file : leftovers.sample_files) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
}

}  // namespace orvane::commands
