// ConnectionManager: the parts that exist so far (see the header).
#include "core/connections/connection_manager.hpp"

namespace orvane::connections {

void ConnectionManager::offer_sample_database_path(std::filesystem::path path) {
  std::lock_guard lock(sample_mutex_);
  if (!sample_path_) sample_path_ = std::move(path);
}

std::optional<std::filesystem::path> ConnectionManager::sample_database_path() const {
  std::lock_guard lock(sample_mutex_);
  return sample_path_;
}

bool ConnectionManager::is_sample_database(const std::filesystem::path& path) const {
  auto sample = sample_database_path();
  if (!sample) return false;
  return sample->lexically_normal() == path.lexically_normal();
}

}  // namespace orvane::connections
