// Shaping the two upper levels of the connection tree: creating, renaming,
// recolouring, deleting and reordering workspaces, moving an environment to
// another workspace, and two lookups. Each change runs in one transaction
// under the store lock, then the lock is released and the fresh tree listed.
//
// A workspace deletion by the command goes through delete_workspace_holding:
// the command locks the changes of the profiles it read, and the deletion
// checks inside its transaction that the workspace still holds exactly
// those, so a profile saved into the workspace meanwhile (whose session
// nobody closed) is never deleted behind its back; the command reads again
// and retries instead.
#include <set>

#include "contracts/profiles.hpp"
#include "core/profiles/history_prune.hpp"
#include "core/profiles/profile_placement.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {
namespace {

Status<> check_mutation(const contracts::WorkspaceMutationRequest& request) {
  if (is_blank(request.name) || !is_palette_color(request.color)) return fail(invalid_profile_input());
  return ok();
}

// Runs `work` in one transaction under the lock; nothing of it stays when it
// fails.
template <class Work>
Status<> in_transaction(ProfileStore::Guard& guard, Work&& work) {
  sqlite::Connection& connection = guard.connection();
  auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Kind::immediate);
  if (!transaction) return fail(profile_store_unavailable());
  if (auto done = work(connection); !done) return done;
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Status<> workspace_exists(sqlite::Connection& connection, std::string_view workspace_id) {
  auto found = query_count(connection, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ?1)", workspace_id);
  if (!found) return fail(std::move(found).error());
  if (*found == 0) return fail(invalid_profile_input());
  return ok();
}

Status<> run_bound(sqlite::Connection& connection, std::string_view sql, auto&&... arguments) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(arguments...) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

// The profile ids of the workspace's environments, in the store's row order.
Result<std::vector<std::string>> workspace_profile_ids(sqlite::Connection& connection, std::string_view workspace_id) {
  auto statement = connection.prepare(
      "SELECT p.id FROM connection_profiles p JOIN environments e ON e.id = p.environment_id WHERE e.workspace_id = ?1");
  if (!statement || !statement->bind_all(workspace_id)) return fail(profile_store_unavailable());
  std::vector<std::string> ids;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    ids.emplace_back(statement->column_text_view(0));
  }
  return ids;
}

// Deletes the workspace with its environments and profiles in one
// transaction. With `expected`, only while the workspace's profiles are
// exactly those ids: false (nothing deleted) when they are not.
Result<bool> delete_workspace_checked(ProfileStore& store, std::string_view workspace_id,
                                      const std::vector<std::string>* expected) {
  auto guard = store.lock();
  if (!guard) return fail(std::move(guard).error());
  if (auto pruned = settle_history_prune(guard->connection(), store.history_writes()); !pruned) {
    return fail(std::move(pruned).error());
  }
  bool matched = true;
  auto done = in_transaction(*guard, [&](sqlite::Connection& connection) -> Status<> {
    if (auto found = workspace_exists(connection, workspace_id); !found) return found;
    if (expected != nullptr) {
      auto current = workspace_profile_ids(connection, workspace_id);
      if (!current) return fail(std::move(current).error());
      const std::multiset<std::string> now(current->begin(), current->end());
      const std::multiset<std::string> locked(expected->begin(), expected->end());
      if (now != locked) {
        matched = false;
        return ok();  // commits an empty transaction
      }
    }
    if (auto profiles = run_bound(connection,
                                  "DELETE FROM connection_profiles WHERE environment_id IN "
                                  "(SELECT id FROM environments WHERE workspace_id = ?1)",
                                  workspace_id);
        !profiles) {
      return profiles;
    }
    if (auto environments = run_bound(connection, "DELETE FROM environments WHERE workspace_id = ?1", workspace_id);
        !environments) {
      return environments;
    }
    return run_bound(connection, "DELETE FROM workspaces WHERE id = ?1", workspace_id);
  });
  if (!done) return fail(std::move(done).error());
  return matched;
}

}  // namespace

Result<contracts::ConnectionTree> ProfileStore::create_workspace(const contracts::WorkspaceMutationRequest& request) {
  if (auto checked = check_mutation(request); !checked) return fail(std::move(checked).error());
  {
    auto guard = lock();
    if (!guard) return fail(std::move(guard).error());
    auto done = in_transaction(*guard, [&](sqlite::Connection& connection) -> Status<> {
      contracts::WorkspaceChoiceRequest choice{std::nullopt, request.name, request.color};
      auto created = resolve_workspace(connection, choice);
      if (!created) return fail(std::move(created).error());
      return ok();
    });
    if (!done) return fail(std::move(done).error());
  }
  return list_tree();
}

Result<contracts::ConnectionTree> ProfileStore::update_workspace(std::string_view workspace_id,
                                                                 const contracts::WorkspaceMutationRequest& request) {
  if (auto checked = check_mutation(request); !checked) return fail(std::move(checked).error());
  {
    auto guard = lock();
    if (!guard) return fail(std::move(guard).error());
    auto done = in_transaction(*guard, [&](sqlite::Connection& connection) -> Status<> {
      if (auto found = workspace_exists(connection, workspace_id); !found) return found;
      const std::string name = trim(request.name);
      auto statement = connection.prepare(
          "SELECT EXISTS(SELECT 1 FROM workspaces WHERE name = ?1 COLLATE NOCASE AND id <> ?2)");
      if (!statement || !statement->bind_all(name, workspace_id)) return fail(profile_store_unavailable());
      auto row = statement->step();
      if (!row || !*row) return fail(profile_store_unavailable());
      if (statement->column_int64(0) != 0) return fail(duplicate_workspace_name());
      if (auto renamed = run_bound(connection,
                                   "UPDATE workspaces SET name = ?2, color = ?3, updated_at = CURRENT_TIMESTAMP "
                                   "WHERE id = ?1",
                                   workspace_id, name, request.color);
          !renamed) {
        return renamed;
      }
      return run_bound(connection, "UPDATE environments SET color = ?1 WHERE workspace_id = ?2", request.color,
                       workspace_id);
    });
    if (!done) return fail(std::move(done).error());
  }
  return list_tree();
}

Result<contracts::ConnectionTree> ProfileStore::delete_workspace(std::string_view workspace_id) {
  auto deleted = delete_workspace_checked(*this, workspace_id, nullptr);
  if (!deleted) return fail(std::move(deleted).error());
  return list_tree();
}

Result<std::optional<contracts::ConnectionTree>> ProfileStore::delete_workspace_holding(
    std::string_view workspace_id, const std::vector<std::string>& expected_profile_ids) {
  auto deleted = delete_workspace_checked(*this, workspace_id, &expected_profile_ids);
  if (!deleted) return fail(std::move(deleted).error());
  if (!*deleted) return std::optional<contracts::ConnectionTree>{};
  auto tree = list_tree();
  if (!tree) return fail(std::move(tree).error());
  return std::optional<contracts::ConnectionTree>(std::move(*tree));
}

Result<contracts::ConnectionTree> ProfileStore::reorder_workspaces(const std::vector<std::string>& workspace_ids) {
  {
    auto guard = lock();
    if (!guard) return fail(std::move(guard).error());
    auto done = in_transaction(*guard, [&](sqlite::Connection& connection) -> Status<> {
      auto count = connection.query_int64("SELECT COUNT(*) FROM workspaces");
      if (!count) return fail(profile_store_unavailable());
      const std::set<std::string> distinct(workspace_ids.begin(), workspace_ids.end());
      if (static_cast<std::int64_t>(workspace_ids.size()) != *count ||
          static_cast<std::int64_t>(distinct.size()) != *count) {
        return fail(invalid_profile_input());
      }
      auto statement = connection.prepare("UPDATE workspaces SET sort_order = ?1 WHERE id = ?2");
      if (!statement) return fail(profile_store_unavailable());
      for (std::size_t position = 0; position < workspace_ids.size(); ++position) {
        if (!statement->reset() || !statement->bind_all(static_cast<std::int64_t>(position), workspace_ids[position]) ||
            !statement->run()) {
          return fail(profile_store_unavailable());
        }
        if (connection.changes() != 1) return fail(invalid_profile_input());
      }
      return ok();
    });
    if (!done) return fail(std::move(done).error());
  }
  return list_tree();
}

Result<contracts::ConnectionTree> ProfileStore::move_environment(std::string_view environment_id,
                                                                 std::string_view workspace_id) {
  {
    auto guard = lock();
    if (!guard) return fail(std::move(guard).error());
    auto done = in_transaction(*guard, [&](sqlite::Connection& connection) -> Status<> {
      auto current = connection.prepare("SELECT workspace_id, name FROM environments WHERE id = ?1");
      if (!current || !current->bind_all(environment_id)) return fail(profile_store_unavailable());
      auto row = current->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) return fail(invalid_profile_input());
      const std::string from = current->column_text(0).value_or("");
      const std::string name = current->column_text(1).value_or("");
      if (from == workspace_id) return ok();
      if (auto found = workspace_exists(connection, workspace_id); !found) return found;
      auto taken = connection.prepare(
          "SELECT EXISTS(SELECT 1 FROM environments WHERE workspace_id = ?1 AND name = ?2 COLLATE NOCASE)");
      if (!taken || !taken->bind_all(workspace_id, name)) return fail(profile_store_unavailable());
      auto clash = taken->step();
      if (!clash || !*clash) return fail(profile_store_unavailable());
      if (taken->column_int64(0) != 0) return fail(duplicate_environment_name());
      return run_bound(connection,
                       "UPDATE environments SET workspace_id = ?2, "
                       "color = (SELECT color FROM workspaces WHERE id = ?2), "
                       "sort_order = (SELECT COALESCE(MAX(sort_order) + 1, 0) FROM environments WHERE workspace_id = ?2), "
                       "updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                       environment_id, workspace_id);
    });
    if (!done) return fail(std::move(done).error());
  }
  return list_tree();
}

Result<std::vector<std::string>> ProfileStore::profile_ids_for_workspace(std::string_view workspace_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  if (auto found = workspace_exists(connection, workspace_id); !found) return fail(std::move(found).error());
  return workspace_profile_ids(connection, workspace_id);
}

Result<std::string> ProfileStore::profile_environment_name(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "SELECT e.name FROM connection_profiles p JOIN environments e ON e.id = p.environment_id WHERE p.id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(profile_not_found());
  return std::string(statement->column_text_view(0));
}

}  // namespace orvane::profiles
