// Project-folder link table, folder check and containment.
#include "core/repo_bridge/store.hpp"

#include <algorithm>
#include <system_error>

#include "core/profiles/unix_clock.hpp"
#include "core/sqlite/transaction.hpp"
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

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

}  // namespace

Status<> migrate(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (!connection.exec(kMigration)) return fail(profile_store_unavailable());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

std::int64_t now_ms() { return profiles::unix_now_millis(); }

Result<std::filesystem::path> linkable_folder(std::string_view folder) {
  if (text::trim_unicode_space(folder).empty() || code_points(folder) > 4096 ||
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
  if (relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  const std::filesystem::path target = std::filesystem::weakly_canonical(base / relative, error);
  if (error) return std::nullopt;
  // Component by component, so "/data/project-old" is not inside "/data/project".
  auto [base_end, target_at] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (base_end != base.end()) return std::nullopt;
  return target;
}

}  // namespace orvane::repo_bridge
