// The process-wide secret cache.
#include "core/connection_security/secret_cache.hpp"

#include "core/text/unicode.hpp"

namespace orvane::connection_security::secret_source {

SecretKey secret_key(SecretManager manager, std::string_view reference) {
  return {manager, std::string(text::trim_unicode_space(reference))};
}

std::optional<Secret> SecretCache::lookup(const SecretKey& key, Clock::time_point now) {
  const std::lock_guard hold(mutex_);
  std::erase_if(entries_, [&](const auto& entry) {
    // Whole seconds, as the lifetime is stated; the Secret wipes itself.
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.read_at) >= kLifetime;
  });
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second.secret.clone();
}

void SecretCache::insert(SecretKey key, Secret secret, Clock::time_point now) {
  const std::lock_guard hold(mutex_);
  // Assigning over an existing entry moves into its Secret, which wipes the
  // old value first.
  entries_.insert_or_assign(std::move(key), Cached{std::move(secret), now});
}

bool SecretCache::forget(const SecretKey& key) {
  const std::lock_guard hold(mutex_);
  return entries_.erase(key) != 0;
}

void SecretCache::clear() {
  const std::lock_guard hold(mutex_);
  entries_.clear();
}

std::size_t SecretCache::size() const {
  const std::lock_guard hold(mutex_);
  return entries_.size();
}

SecretCache& cache() {
  // Never destroyed: a connect still running at exit may reach it.
  static SecretCache* const process_cache = new SecretCache();
  return *process_cache;
}

void forget(SecretManager manager, std::string_view reference) { cache().forget(secret_key(manager, reference)); }

}  // namespace orvane::connection_security::secret_source
