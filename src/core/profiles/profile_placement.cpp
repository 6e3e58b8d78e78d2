// Workspace and environment choice, unique names and sort positions, on the
// store connection inside the caller's transaction.
#include "core/profiles/profile_placement.hpp"

#include <fmt/format.h>

#include "core/profiles/profile_rules.hpp"
#include "core/profiles/uuid.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {

Result<std::int64_t> query_count(sqlite::Connection& connection, std::string_view sql, std::string_view argument) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(argument)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  return statement->column_int64(0);
}

namespace {

Result<bool> exists2(sqlite::Connection& connection, std::string_view sql, std::string_view first,
                     std::string_view second) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(first, second)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  return statement->column_int64(0) != 0;
}

Status<> run(sqlite::Connection& connection, std::string_view sql, auto&&... arguments) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(arguments...) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace

Result<std::string> resolve_workspace(sqlite::Connection& connection, const contracts::WorkspaceChoiceRequest& choice) {
  if (choice.id) {
    auto found = query_count(connection, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ?1)", *choice.id);
    if (!found) return fail(std::move(found).error());
    if (*found == 0) return fail(invalid_profile_input());
    if (auto recoloured = run(connection,
                              "UPDATE workspaces SET color = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                              *choice.id, choice.color);
        !recoloured) {
      return fail(std::move(recoloured).error());
    }
    return *choice.id;
  }
  if (!choice.new_name) return fail(invalid_profile_input());
  const std::string name = trim(*choice.new_name);
  if (name.empty()) return fail(invalid_profile_input());
  auto taken = query_count(connection, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE name = ?1 COLLATE NOCASE)", name);
  if (!taken) return fail(std::move(taken).error());
  if (*taken != 0) return fail(duplicate_workspace_name());
  auto id = new_uuid_v4();
  if (!id) return fail(profile_store_unavailable());
  if (auto inserted = run(connection,
                          "INSERT INTO workspaces (id, name, color, sort_order) "
                          "VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(sort_order) + 1, 0) FROM workspaces))",
                          *id, name, choice.color);
      !inserted) {
    return fail(std::move(inserted).error());
  }
  return *id;
}

Result<std::string> create_environment(sqlite::Connection& connection, std::string_view workspace_id,
                                       std::string_view name, std::string_view classification) {
  auto id = new_uuid_v4();
  if (!id) return fail(profile_store_unavailable());
  if (auto inserted = run(connection,
                          "INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) "
                          "VALUES (?1, ?2, ?3, ?4, (SELECT color FROM workspaces WHERE id = ?2), "
                          "(SELECT COALESCE(MAX(sort_order) + 1, 0) FROM environments WHERE workspace_id = ?2))",
                          *id, workspace_id, name, classification);
      !inserted) {
    return fail(std::move(inserted).error());
  }
  return *id;
}

Result<std::string> resolve_environment(sqlite::Connection& connection, std::string_view workspace_id,
                                        const contracts::EnvironmentChoiceRequest& choice) {
  if (choice.id) {
    auto found = exists2(connection, "SELECT EXISTS(SELECT 1 FROM environments WHERE id = ?1 AND workspace_id = ?2)",
                         *choice.id, workspace_id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(invalid_profile_input());
    return *choice.id;
  }
  if (!choice.new_name) return fail(invalid_profile_input());
  const std::string name = trim(*choice.new_name);
  if (name.empty()) return fail(invalid_profile_input());
  auto taken = exists2(connection,
                       "SELECT EXISTS(SELECT 1 FROM environments WHERE workspace_id = ?1 AND name = ?2 COLLATE NOCASE)",
                       workspace_id, name);
  if (!taken) return fail(std::move(taken).error());
  if (*taken) return fail(duplicate_environment_name());
  return create_environment(connection, workspace_id, name, "custom");
}

Result<std::string> group_environment(sqlite::Connection& connection, std::string_view workspace_id,
                                      std::string_view group, std::map<std::string, std::string>& cache) {
  const std::string key = text::ascii_lower(group);
  if (auto cached = cache.find(key); cached != cache.end()) return cached->second;
  auto statement = connection.prepare(
      "SELECT id FROM environments WHERE workspace_id = ?1 AND name = ?2 COLLATE NOCASE "
      "ORDER BY sort_order, name COLLATE NOCASE LIMIT 1");
  if (!statement || !statement->bind_all(workspace_id, group)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  std::string id;
  if (*row) {
    id = statement->column_text(0).value_or("");
  } else {
    contracts::EnvironmentChoiceRequest choice{std::nullopt, std::string(group)};
    auto created = resolve_environment(connection, workspace_id, choice);
    if (!created) return fail(std::move(created).error());
    id = std::move(*created);
  }
  cache.emplace(key, id);
  return id;
}

Result<std::string> available_profile_name(sqlite::Connection& connection, std::string_view environment_id,
                                           std::string_view name) {
  for (int suffix = 1; suffix <= 1000; ++suffix) {
    std::string candidate = suffix == 1 ? std::string(name) : fmt::format("{} {}", name, suffix);
    auto taken = exists2(
        connection,
        "SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE environment_id = ?1 AND custom_name = ?2 COLLATE NOCASE)",
        environment_id, candidate);
    if (!taken) return fail(std::move(taken).error());
    if (!*taken) return candidate;
  }
  return fail(duplicate_profile_name());
}

Result<std::int64_t> next_profile_sort_order(sqlite::Connection& connection, std::string_view environment_id) {
  return query_count(connection,
                     "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM connection_profiles WHERE environment_id = ?1",
                     environment_id);
}

Result<std::int64_t> next_profile_sort_order(sqlite::Connection& connection, std::string_view environment_id,
                                             std::map<std::string, std::int64_t>& cache) {
  std::string key(environment_id);
  std::int64_t next = 0;
  if (auto cached = cache.find(key); cached != cache.end()) {
    next = cached->second;
  } else {
    auto computed = next_profile_sort_order(connection, environment_id);
    if (!computed) return fail(std::move(computed).error());
    next = *computed;
  }
  cache[key] = next + 1;
  return next;
}

Status<> ensure_profile_name_available_excluding(sqlite::Connection& connection, std::string_view environment_id,
                                                 std::string_view name,
                                                 const std::optional<std::string>& excluded) {
  auto statement = connection.prepare(
      "SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE environment_id = ?1 AND custom_name = ?2 COLLATE NOCASE "
      "AND (?3 IS NULL OR id <> ?3))");
  if (!statement || !statement->bind_all(environment_id, name, excluded)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  if (statement->column_int64(0) != 0) return fail(duplicate_profile_name());
  return ok();
}

}  // namespace orvane::profiles
