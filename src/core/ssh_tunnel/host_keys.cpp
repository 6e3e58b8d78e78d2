// The SSH host-key registry (see host_keys.hpp).
#include "core/ssh_tunnel/host_keys.hpp"

#include <algorithm>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/ssh_known_hosts.hpp"
#include "core/text/unicode.hpp"

namespace orvane::ssh_tunnel {

std::string normalise_host(std::string_view host) {
  std::string_view trimmed = text::trim_unicode_space(host);
  if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  }
  std::string normal(trimmed);
  for (char& letter : normal) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  }
  return normal;
}

CommandError host_key_unknown() {
  return {CommandErrorCode::connection_ssh_host_key_unknown,
          "The SSH server's host key is no longer the one shown. Connect again to see its current fingerprint."};
}

void HostKeyRegistry::remember_pending(std::string_view host, std::uint16_t port, SshPublicKey key) {
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(Endpoint{normalise_host(host), port}, std::move(key));
}

std::optional<SshPublicKey> HostKeyRegistry::pending(std::string_view host, std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(Endpoint{normalise_host(host), port});
  if (found == pending_.end()) return std::nullopt;
  return found->second;
}

bool HostKeyRegistry::is_trusted(std::string_view host, std::uint16_t port, const SshPublicKey& key) const {
  std::lock_guard lock(mutex_);
  auto found = trusted_.find(Endpoint{normalise_host(host), port});
  if (found == trusted_.end()) return false;
  return std::find(found->second.begin(), found->second.end(), key) != found->second.end();
}

std::vector<SshPublicKey> HostKeyRegistry::trusted(std::string_view host, std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  auto found = trusted_.find(Endpoint{normalise_host(host), port});
  if (found == trusted_.end()) return {};
  return found->second;
}

Status<> HostKeyRegistry::trust_pending(profiles::ProfileStore& store, std::string_view host, std::uint16_t port,
                                        std::string_view fingerprint) {
  Endpoint endpoint{normalise_host(host), port};
  const std::string wanted(text::trim_unicode_space(fingerprint));
  // The key that matched, copied while the lock is held: exactly this key
  // is stored and trusted, whatever a newer attempt leaves meanwhile.
  std::optional<SshPublicKey> verified;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(endpoint);
    if (found == pending_.end() || found->second.sha256_fingerprint() != wanted) return fail(host_key_unknown());
    verified = found->second;
  }
  if (auto saved = store.save_ssh_host_key(endpoint.first, port, *verified); !saved) return saved;

  std::lock_guard lock(mutex_);
  auto found = pending_.find(endpoint);
  if (found != pending_.end() && found->second.sha256_fingerprint() == wanted) pending_.erase(found);
  auto& keys = trusted_[endpoint];
  std::erase_if(keys, [&](const SshPublicKey& key) { return key.algorithm() == verified->algorithm(); });
  keys.push_back(std::move(*verified));
  return ok();
}

Result<bool> HostKeyRegistry::forget(profiles::ProfileStore& store, std::string_view host, std::uint16_t port) {
  Endpoint endpoint{normalise_host(host), port};
  auto deleted = store.delete_ssh_host_keys(endpoint.first, port);
  if (!deleted) return fail(std::move(deleted).error());
  std::lock_guard lock(mutex_);
  trusted_.erase(endpoint);
  return *deleted > 0;
}

void HostKeyRegistry::load_trusted(profiles::ProfileStore& store) {
  std::map<Endpoint, std::vector<SshPublicKey>> loaded;
  if (auto keys = store.ssh_host_keys()) {
    for (auto& known : *keys) loaded[Endpoint{known.host, known.port}].push_back(std::move(known.key));
  }
  std::lock_guard lock(mutex_);
  trusted_ = std::move(loaded);
}

HostKeyRegistry& host_key_registry() {
  static HostKeyRegistry registry;
  return registry;
}

}  // namespace orvane::ssh_tunnel
