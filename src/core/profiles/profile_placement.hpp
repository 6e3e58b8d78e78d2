// Placing profiles inside the tree: choosing or creating a workspace and an
// environment, making names unique, and the next sort positions. All of these
// run on the store connection inside the caller's transaction; a store
// failure is profile_store_unavailable, and the caller's rollback removes
// whatever they created.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/profiles.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::profiles {

// An existing workspace (recoloured to the choice's colour) or a new one.
Result<std::string> resolve_workspace(sqlite::Connection& connection, const contracts::WorkspaceChoiceRequest& choice);
// An existing environment of the workspace, or a new "custom" one in it.
Result<std::string> resolve_environment(sqlite::Connection& connection, std::string_view workspace_id,
                                        const contracts::EnvironmentChoiceRequest& choice);
// The environment of the workspace named like the group (first by sort
// order), created when missing; `cache` remembers groups by lower-cased name.
Result<std::string> group_environment(sqlite::Connection& connection, std::string_view workspace_id,
                                      std::string_view group, std::map<std::string, std::string>& cache);

// A new environment at the end of the workspace, in the workspace's colour.
Result<std::string> create_environment(sqlite::Connection& connection, std::string_view workspace_id,
                                       std::string_view name, std::string_view classification);

// The name itself or "name 2" ... "name 1000", the first no profile of the
// environment bears (without regard to case).
Result<std::string> available_profile_name(sqlite::Connection& connection, std::string_view environment_id,
                                           std::string_view name);
// One more than the largest sort_order of the environment (0 when empty),
// counting on from the cache for environments met before in one import.
Result<std::int64_t> next_profile_sort_order(sqlite::Connection& connection, std::string_view environment_id,
                                             std::map<std::string, std::int64_t>& cache);
Result<std::int64_t> next_profile_sort_order(sqlite::Connection& connection, std::string_view environment_id);

// duplicate_profile_name when another profile of the environment (not
// `excluded`) has the name, compared without regard to case.
Status<> ensure_profile_name_available_excluding(sqlite::Connection& connection, std::string_view environment_id,
                                                 std::string_view name,
                                                 const std::optional<std::string>& excluded);

// Answers a statement that must yield one integer.
Result<std::int64_t> query_count(sqlite::Connection& connection, std::string_view sql, std::string_view argument);

}  // namespace orvane::profiles
