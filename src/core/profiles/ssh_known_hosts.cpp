// Trusted SSH host keys in the local store (table ssh_known_hosts). Each
// method is one statement under the store lock, with no transaction of its
// own; every failure is profile_store_unavailable.
#include "core/profiles/ssh_known_hosts.hpp"

#include <limits>
#include <utility>

#include "core/profiles/profile_store.hpp"

namespace orvane::profiles {

Result<std::vector<KnownHostKey>> ProfileStore::ssh_host_keys() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("SELECT host, port, public_key FROM ssh_known_hosts");
  if (!statement) return fail(profile_store_unavailable());
  std::vector<KnownHostKey> keys;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    if (statement->column_type(0) != sqlite::ColumnType::text ||
        statement->column_type(1) != sqlite::ColumnType::integer ||
        statement->column_type(2) != sqlite::ColumnType::text) {
      return fail(profile_store_unavailable());
    }
    const std::int64_t port = statement->column_int64(1);
    // Out of range or damaged: left out (and left in place).
    if (port < 0 || port > std::numeric_limits<std::uint16_t>::max()) continue;
    auto key = ssh_tunnel::SshPublicKey::from_openssh(statement->column_text_view(2));
    if (!key) continue;
    keys.push_back(KnownHostKey{std::string(statement->column_text_view(0)), static_cast<std::uint16_t>(port),
                                std::move(*key)});
  }
  return keys;
}

Status<> ProfileStore::save_ssh_host_key(std::string_view host, std::uint16_t port,
                                         const ssh_tunnel::SshPublicKey& key) {
  const std::string text = key.openssh_text();
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "INSERT INTO ssh_known_hosts(host, port, algorithm, public_key) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(host, port, algorithm) DO UPDATE SET "
      "public_key = excluded.public_key, created_at = CURRENT_TIMESTAMP");
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(host, static_cast<std::int64_t>(port), key.algorithm(), text)) {
    return fail(profile_store_unavailable());
  }
  if (!statement->run()) return fail(profile_store_unavailable());
  return ok();
}

Result<std::uint64_t> ProfileStore::delete_ssh_host_keys(std::string_view host, std::uint16_t port) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM ssh_known_hosts WHERE host = ?1 AND port = ?2");
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(host, static_cast<std::int64_t>(port))) return fail(profile_store_unavailable());
  if (!statement->run()) return fail(profile_store_unavailable());
  return static_cast<std::uint64_t>(guard->connection().changes());
}

}  // namespace orvane::profiles
