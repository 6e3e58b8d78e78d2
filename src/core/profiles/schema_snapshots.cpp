// The store's schema snapshot records: creating (with the before-apply cap),
// loading, listing, relabelling and deleting.
#include "core/profiles/profile_store.hpp"
#include "core/schema_designs/designs.hpp"
#include "core/schema_history/errors.hpp"
#include "core/schema_history/snapshots.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace {

using namespace schema_snapshots;
using schema_history::schema_snapshot_invalid;
using schema_history::schema_snapshot_not_found;

// Before-apply snapshots kept per profile and schema.
constexpr int kKeptBeforeApply = 20;

bool blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }

}  // namespace

Result<SchemaSnapshotRecord> ProfileStore::create_schema_snapshot(const CreateSchemaSnapshotRequest& request) {
  const std::optional<GraphFacts> facts = graph_facts(request.graph_json);
  const bool valid = facts && !blank(request.id) && !blank(request.workspace_id) && !blank(request.profile_id) &&
                     !request.schema_name.empty() && valid_engine(request.engine) &&
                     (request.origin == "manual" || request.origin == "beforeApply") &&
                     schema_designs::valid_name(request.label);
  if (!valid) return fail(schema_snapshot_invalid());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());

  auto insert = connection.prepare(
      "INSERT INTO schema_snapshots (id, workspace_id, profile_id, database_name, schema_name, engine, label, origin, "
      "graph_version, graph_json, table_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert ||
      !insert->bind_all(request.id, request.workspace_id, request.profile_id, request.database_name,
                        request.schema_name, request.engine, text::trim_unicode_space(request.label), request.origin,
                        static_cast<std::int64_t>(facts->graph_version), request.graph_json,
                        static_cast<std::int64_t>(facts->table_count))) {
    return fail(profile_store_unavailable());
  }
  if (!insert->run()) return fail(schema_snapshot_invalid());

  if (request.origin == "beforeApply") {
    auto prune = connection.prepare(
        "DELETE FROM schema_snapshots WHERE rowid IN ("
        "  SELECT rowid FROM schema_snapshots "
        "  WHERE profile_id = ?1 AND schema_name = ?2 AND origin = 'beforeApply' "
        "  ORDER BY created_at DESC, rowid DESC LIMIT -1 OFFSET ?3)");
    if (!prune || !prune->bind_all(request.profile_id, request.schema_name, kKeptBeforeApply) || !prune->run()) {
      return fail(profile_store_unavailable());
    }
  }

  auto record = load_record(connection, request.id);
  if (!record) return fail(std::move(record).error());
  if (!*record) return fail(schema_snapshot_not_found());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return std::move(**record);
}

Result<SchemaSnapshotRecord> ProfileStore::load_schema_snapshot(std::string_view snapshot_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto record = load_record(guard->connection(), snapshot_id);
  if (!record) return fail(std::move(record).error());
  if (!*record) return fail(schema_snapshot_not_found());
  return std::move(**record);
}

Result<std::vector<SchemaSnapshotSummary>> ProfileStore::list_schema_snapshots(
    std::string_view profile_id, const std::optional<std::string>& schema_name) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      std::string("SELECT ") + std::string(kSummaryColumns) +
      " FROM schema_snapshots WHERE profile_id = ?1 AND (?2 IS NULL OR schema_name = ?2) "
      "ORDER BY created_at DESC, rowid DESC");
  if (!statement || !statement->bind_all(profile_id, schema_name)) return fail(profile_store_unavailable());
  std::vector<SchemaSnapshotSummary> summaries;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return summaries;
    summaries.push_back(summary_from_row(*statement));
  }
}

Result<SchemaSnapshotSummary> ProfileStore::rename_schema_snapshot(std::string_view snapshot_id,
                                                                   std::string_view label) {
  if (!schema_designs::valid_name(label)) return fail(schema_snapshot_invalid());
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto update = connection.prepare("UPDATE schema_snapshots SET label = ?2 WHERE id = ?1");
  if (!update || !update->bind_all(snapshot_id, text::trim_unicode_space(label)) || !update->run()) {
    return fail(profile_store_unavailable());
  }
  if (connection.changes() == 0) return fail(schema_snapshot_not_found());
  auto read_back = connection.prepare(std::string("SELECT ") + std::string(kSummaryColumns) +
                                      " FROM schema_snapshots WHERE id = ?1");
  if (!read_back || !read_back->bind_all(snapshot_id)) return fail(profile_store_unavailable());
  auto row = read_back->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(schema_snapshot_not_found());
  return summary_from_row(*read_back);
}

Status<> ProfileStore::delete_schema_snapshot(std::string_view snapshot_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM schema_snapshots WHERE id = ?1");
  if (!statement || !statement->bind_all(snapshot_id) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
