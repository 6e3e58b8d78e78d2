// Changing a saved profile without touching its connection settings: moving
// it to another environment or workspace, renaming and re-placing it,
// deleting it, and setting its read-only lock.
#include "contracts/profiles.hpp"
#include "core/profiles/history_prune.hpp"
#include "core/profiles/profile_placement.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {
namespace {

Status<> run_bound(sqlite::Connection& connection, std::string_view sql, auto&&... arguments) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(arguments...) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace

Result<contracts::ConnectionTree> ProfileStore::move_profile(std::string_view profile_id, std::string_view workspace_id,
                                                             const std::optional<std::string>& environment_id) {
  {
    auto guard = lock();
    if (!guard) return fail(std::move(guard).error());
    sqlite::Connection& connection = guard->connection();
    auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Kind::immediate);
    if (!transaction) return fail(profile_store_unavailable());

    auto current = connection.prepare(
        "SELECT p.environment_id, p.custom_name, e.name, e.classification FROM connection_profiles p "
        "JOIN environments e ON e.id = p.environment_id WHERE p.id = ?1");
    if (!current || !current->bind_all(profile_id)) return fail(profile_store_unavailable());
    auto row = current->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return fail(profile_not_found());
    const std::string from = current->column_text(0).value_or("");
    const std::string name = current->column_text(1).value_or("");
    const std::string environment_name = current->column_text(2).value_or("");
    const std::string classification = current->column_text(3).value_or("");

    std::string target;
    if (environment_id) {
      auto found = connection.prepare("SELECT EXISTS(SELECT 1 FROM environments WHERE id = ?1 AND workspace_id = ?2)");
      if (!found || !found->bind_all(*environment_id, workspace_id)) return fail(profile_store_unavailable());
      auto answer = found->step();
      if (!answer || !*answer) return fail(profile_store_unavailable());
      if (found->column_int64(0) == 0) return fail(invalid_profile_input());
      target = *environment_id;
    } else {
      auto same_name = connection.prepare(
          "SELECT id FROM environments WHERE workspace_id = ?1 AND name = ?2 COLLATE NOCASE "
          "ORDER BY sort_order, name COLLATE NOCASE LIMIT 1");
      if (!same_name || !same_name->bind_all(workspace_id, environment_name)) return fail(profile_store_unavailable());
      auto answer = same_name->step();
      if (!answer) return fail(profile_store_unavailable());
      if (*answer) {
        target = same_name->column_text(0).value_or("");
      } else {
        auto exists = query_count(connection, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ?1)", workspace_id);
        if (!exists) return fail(std::move(exists).error());
        if (*exists == 0) return fail(invalid_profile_input());
        auto created = create_environment(connection, workspace_id, environment_name, classification);
        if (!created) return fail(std::move(created).error());
        target = std::move(*created);
      }
    }

    if (target != from) {
      if (auto free = ensure_profile_name_available_excluding(connection, target, name, std::string(profile_id));
          !free) {
        return fail(std::move(free).error());
      }
      if (auto moved = run_bound(connection,
                                 "UPDATE connection_profiles SET environment_id = ?2, "
                                 "sort_order = (SELECT COALESCE(MAX(sort_order) + 1, 0) FROM connection_profiles "
                                 "WHERE environment_id = ?2), updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                                 profile_id, target);
          !moved) {
        return fail(std::move(moved).error());
      }
    }
    if (!transaction->commit()) return fail(profile_store_unavailable());
  }
  return list_tree();
}

Result<ProfilePlacement> ProfileStore::update_profile_details(const contracts::UpdateProfileDetailsRequest& request) {
  if (auto placement = validate_profile_placement(request.custom_name, request.workspace, request.environment);
      !placement) {
    return fail(std::move(placement).error());
  }
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Kind::immediate);
  if (!transaction) return fail(profile_store_unavailable());

  auto current = connection.prepare("SELECT environment_id, sort_order FROM connection_profiles WHERE id = ?1");
  if (!current || !current->bind_all(request.profile_id)) return fail(profile_store_unavailable());
  auto row = current->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(profile_not_found());
  const std::string from = current->column_text(0).value_or("");
  const std::int64_t sort_order = current->column_int64(1);

  auto workspace_id = resolve_workspace(connection, request.workspace);
  if (!workspace_id) return fail(std::move(workspace_id).error());
  auto environment_id = resolve_environment(connection, *workspace_id, request.environment);
  if (!environment_id) return fail(std::move(environment_id).error());
  const std::string name = trim(request.custom_name);
  if (auto free = ensure_profile_name_available_excluding(connection, *environment_id, name, request.profile_id);
      !free) {
    return fail(std::move(free).error());
  }
  std::int64_t position = sort_order;
  if (*environment_id != from) {
    auto next = next_profile_sort_order(connection, *environment_id);
    if (!next) return fail(std::move(next).error());
    position = *next;
  }
  if (auto written = run_bound(connection,
                               "UPDATE connection_profiles SET environment_id = ?2, custom_name = ?3, accent_color = ?4, "
                               "sort_order = ?5, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                               request.profile_id, *environment_id, name, request.workspace.color, position);
      !written) {
    return fail(std::move(written).error());
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ProfilePlacement{request.profile_id, *workspace_id, *environment_id};
}

Result<contracts::ConnectionTree> ProfileStore::delete_profile(std::string_view profile_id) {
  {
    auto guard = lock();
    if (!guard) return fail(std::move(guard).error());
    sqlite::Connection& connection = guard->connection();
    if (auto pruned = settle_history_prune(connection, history_writes()); !pruned) return fail(std::move(pruned).error());
    auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Kind::immediate);
    if (!transaction) return fail(profile_store_unavailable());
    auto exists = query_count(connection, "SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE id = ?1)", profile_id);
    if (!exists) return fail(std::move(exists).error());
    if (*exists == 0) return fail(profile_not_found());
    if (auto deleted = run_bound(connection, "DELETE FROM connection_profiles WHERE id = ?1", profile_id); !deleted) {
      return fail(std::move(deleted).error());
    }
    if (!transaction->commit()) return fail(profile_store_unavailable());
  }
  return list_tree();
}

Result<SavedProfile> ProfileStore::set_profile_locked(std::string_view profile_id, bool locked) {
  {
    auto guard = lock();
    if (!guard) return fail(std::move(guard).error());
    sqlite::Connection& connection = guard->connection();
    if (auto written = run_bound(connection,
                                 "UPDATE connection_profiles SET locked = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                                 profile_id, locked ? 1 : 0);
        !written) {
      return fail(std::move(written).error());
    }
    if (connection.changes() == 0) return fail(profile_not_found());
  }
  return get_profile(profile_id);
}

}  // namespace orvane::profiles
