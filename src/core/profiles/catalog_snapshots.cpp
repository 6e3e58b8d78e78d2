// The catalog snapshot records of the store: one opaque catalog document per
// profile, handed back only while the profile still points where it pointed
// when the document was saved.
#include "core/catalog_snapshots/catalog_snapshots.hpp"

#include <nlohmann/json.hpp>

#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"

namespace orvane::profiles {
namespace {

constexpr std::size_t kMaxCatalogPayloadBytes = 8 * 1024 * 1024;

CommandError metadata_unavailable() {
  return {CommandErrorCode::invalid_application_metadata, "Application metadata is unavailable."};
}

// Exactly one JSON object, white space around it allowed. The acceptor builds
// no tree and keeps no call stack per nesting level, so a hostile payload
// costs only its own size.
bool is_one_json_object(std::string_view payload) {
  std::size_t first = payload.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || payload[first] != '{') return false;
  return nlohmann::json::accept(payload);
}

}  // namespace

Result<std::optional<contracts::CatalogSnapshotRecord>> ProfileStore::load_catalog_snapshot(
    std::string_view profile_id) {
  using Record = contracts::CatalogSnapshotRecord;
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto target = catalog_snapshots::current_target(connection, profile_id);
  if (!target) return fail(std::move(target).error());
  if (!*target) return std::optional<Record>();

  auto statement =
      connection.prepare("SELECT target, payload_json, saved_at FROM catalog_snapshots WHERE profile_id = ?1");
  if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<Record>();
  if (statement->column_text_view(0) != (*target)->key) {
    (void)statement->reset();
    if (auto forgotten = catalog_snapshots::forget_moved(connection, profile_id, (*target)->key); !forgotten) {
      return fail(std::move(forgotten).error());
    }
    return std::optional<Record>();
  }
  return std::optional<Record>(Record{std::string(profile_id), (*target)->database_name,
                                      std::string(statement->column_text_view(1)),
                                      std::string(statement->column_text_view(2))});
}

Status<> ProfileStore::save_catalog_snapshot(const contracts::SaveCatalogSnapshotRequest& request) {
  if (is_blank(request.profile_id) || request.payload_json.size() > kMaxCatalogPayloadBytes ||
      !is_one_json_object(request.payload_json)) {
    return fail(metadata_unavailable());
  }
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto target = catalog_snapshots::current_target(connection, request.profile_id);
  if (!target) return fail(std::move(target).error());
  if (!*target) return fail(profile_not_found());
  auto statement = connection.prepare(
      "INSERT INTO catalog_snapshots(profile_id, database_name, target, payload_json) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(profile_id) DO UPDATE SET database_name = excluded.database_name, target = excluded.target, "
      "payload_json = excluded.payload_json, saved_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(request.profile_id, (*target)->database_name, (*target)->key, request.payload_json)) {
    return fail(profile_store_unavailable());
  }
  if (!statement->run()) return fail(profile_store_unavailable());
  return ok();
}

Status<> ProfileStore::delete_catalog_snapshot(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM catalog_snapshots WHERE profile_id = ?1");
  if (!statement || !statement->bind(1, profile_id) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

Status<> ProfileStore::clear_catalog_snapshots() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  if (!guard->connection().exec("DELETE FROM catalog_snapshots")) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
