// The store's answers about what a profile leaves outside it once deleted:
// whether it is the sample connection, which database files profiles still
// name, and the name of its agent masking key in the operating system's
// secret store.
#include "contracts/profiles.hpp"
#include "core/profiles/profile_placement.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"

namespace orvane::profiles {

Result<bool> ProfileStore::is_sample_profile(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("SELECT is_sample FROM connection_profiles WHERE id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(profile_not_found());
  return !statement->column_is_null(0) && statement->column_int64(0) != 0;
}

Result<std::vector<std::string>> ProfileStore::profile_database_names() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("SELECT database_name FROM connection_profiles");
  if (!statement) return fail(profile_store_unavailable());
  std::vector<std::string> names;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    if (!statement->column_is_null(0)) names.emplace_back(statement->column_text_view(0));
  }
  return names;
}

// LEAST FORM of the agent records: agent masking keeps its key names in
// agent_mask_keys, a table its own migrate step creates. Until that step is
// part of the build no profile has a key, so a store without the table
// answers none instead of failing.
Result<std::optional<std::string>> ProfileStore::existing_agent_mask_key_name(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto table = query_count(connection,
                           "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)",
                           "agent_mask_keys");
  if (!table) return fail(std::move(table).error());
  if (*table == 0) return std::optional<std::string>{};
  auto statement = connection.prepare("SELECT key_name FROM agent_mask_keys WHERE profile_id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row || statement->column_is_null(0)) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(statement->column_text_view(0)));
}

}  // namespace orvane::profiles
