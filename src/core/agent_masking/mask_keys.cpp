// Forgetting agent masking keys (see mask_keys.hpp).
#include "core/agent_masking/mask_keys.hpp"

#include <optional>

namespace orvane::agent_masking {

void MaskKeys::forget(std::string_view key_name) {
  {
    std::optional<Secret> removed;
    std::lock_guard lock(mutex_);
    if (auto found = cache_.find(key_name); found != cache_.end()) {
      removed.emplace(std::move(found->second));
      cache_.erase(found);
    }
    // `removed` wipes its bytes here, still under the lock.
  }
  if (secrets_) (void)secrets_->remove(key_name);
}

void MaskKeys::remember(std::string key_name, Secret key) {
  std::lock_guard lock(mutex_);
  cache_.insert_or_assign(std::move(key_name), std::move(key));
}

bool MaskKeys::cached(std::string_view key_name) const {
  std::lock_guard lock(mutex_);
  return cache_.find(key_name) != cache_.end();
}

}  // namespace orvane::agent_masking
