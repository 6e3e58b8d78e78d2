// Project-folder links in the local store: link, read and unlink.
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/repo_bridge/store.hpp"

namespace orvane::profiles {

Status<> ProfileStore::set_repo_link(std::string_view profile_id, std::string_view folder) {
  // The folder is checked and resolved before the store is locked.
  auto root = repo_bridge::store::linkable_folder(folder);
  if (!root) return fail(std::move(root).error());
  const std::string root_text = root->string();

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE id = ?1)");
  if (!exists || !exists->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = exists->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  if (exists->column_int64(0) == 0) return fail(profile_not_found());

  auto upsert = connection.prepare(
      "INSERT INTO connection_repo_links (profile_id, root, linked_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(profile_id) DO UPDATE SET root = excluded.root, linked_at = excluded.linked_at");
  if (!upsert || !upsert->bind_all(profile_id, root_text, repo_bridge::store::now_ms()) || !upsert->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Result<std::optional<std::string>> ProfileStore::repo_link_root(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("SELECT root FROM connection_repo_links WHERE profile_id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<std::string>();
  return statement->column_text(0);
}

Status<> ProfileStore::clear_repo_link(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM connection_repo_links WHERE profile_id = ?1");
  if (!statement || !statement->bind_all(profile_id) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
