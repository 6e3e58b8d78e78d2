// Project-folder link table, folder check and containment.
#include "core/repo_bridge/store.hpp"

#include <algorithm>
#include <system_error>

#include "core/profiles/unix_clock.hpp"
#include "core/profiles/store_script.hpp"
#include "core/text/unicode.hpp"

namespace orvane::repo_bridge::store {
namespace {

constexpr std::string_view kMigration = R"sql(
CREATE TABLE IF NOT EXISTS connection_repo_links (
  profile_id TEXT PRIMARY KEY REFERENCES connection_profiles(id) ON DELETE CASCADE,
  root TEXT NOT NULL,
  linked_at INTEGER NOT NULL
);
)sql";

CommandError refused() {
  return {CommandErrorCode::workspace_state_unavailable, "Orvane can only link a folder chosen in the folder dialog."};
}


}  // namespace

Status<> migrate(sqlite::Connection& connection) {
  return profiles::run_store_script(connection, kMigration);
}

std::int64_t now_ms() { return profiles::unix_now_millis(); }

Result<std::filesystem::path> linkable_folder(std::string_view folder) {
  if (text::trim_unicode_space(folder).empty() || text::count_code_points(folder) > 4096 ||
      folder.find('\0') != std::string_view::npos) {
    return fail(refused());
  }
  const std::filesystem::path given{std::string(folder)};
  if (!given.is_absolute()) return fail(refused());
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(given, error);
  if (error) return fail(refused());
  if (!std::filesystem::is_directory(canonical, error) || error) return fail(refused());
  return canonical;
}

}  // namespace orvane::repo_bridge::store

namespace orvane::repo_bridge {

std::optional<std::filesystem::path> path_inside_root(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative) {
  namespace fs = std::filesystem;
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  std::error_code error;
  const fs::path base = fs::canonical(root, error);
  if (error) return std::nullopt;
  // Walked one component at a time, so that every symbolic link met on the
  // way (a dangling one included) is resolved or refused before anything
  // beyond it is looked at.
  fs::path current = base;
  for (const fs::path& component : relative) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      current = current.parent_path();
      continue;
    }
    fs::path next = current / component;
    const auto status = fs::symlink_status(next, error);
    if (error && status.type() != fs::file_type::not_found) return std::nullopt;
    error.clear();
    if (status.type() == fs::file_type::symlink) {
      next = fs::canonical(next, error);  // a dangling link fails here
      if (error) return std::nullopt;
    }
    current = std::move(next);
  }
  // Component by component, so "/data/project-old" is not inside "/data/project".
  auto [base_end, current_at] = std::mismatch(base.begin(), base.end(), current.begin(), current.end());
  if (base_end != base.end()) return std::nullopt;
  return current;
}

}  // namespace orvane::repo_bridge
