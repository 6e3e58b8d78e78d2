// Project-folder links: one local folder per saved connection profile, inside
// which the project-folder commands read and write. This is the link's
// local-store table, its clock, the check of a folder before it is linked,
// and the containment check every later file access goes through. The store
// operations are ProfileStore methods (profiles/project_links.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::repo_bridge::store {

// Creates connection_repo_links (no store migration version); idempotent.
Status<> migrate(sqlite::Connection& connection);

// The system clock in Unix milliseconds (0 before 1970, saturating).
std::int64_t now_ms();

// The folder a link may point at: the text must be non-blank, at most 4096
// characters, free of NUL and absolute, and it must name an existing
// directory. The result is its canonical form (symbolic links and "." and
// ".." resolved), which is what the link keeps, so that a link cannot be
// moved elsewhere later by changing a link on the way. Any refusal is
// workspace_state_unavailable "Orvane can only link a folder chosen in the
// folder dialog.". Touches the file system, not the store.
Result<std::filesystem::path> linkable_folder(std::string_view folder);

}  // namespace orvane::repo_bridge::store

namespace orvane::repo_bridge {

// Where `relative` lands inside the linked folder `root`: both are resolved
// (every symbolic link of the existing part followed, "." and ".." folded)
// and the result is given only when it is the root itself or lies beneath
// it. An absolute `relative`, a ".." that climbs out, or a symbolic link
// inside the folder that points outside all give nothing. The target itself
// need not exist yet.
std::optional<std::filesystem::path> path_inside_root(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative);

}  // namespace orvane::repo_bridge
