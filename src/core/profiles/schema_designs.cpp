// The store's schema design records: creating, loading, listing, saving and
// marking applied under the optimistic revision check, and deleting.
#include "core/profiles/profile_store.hpp"
#include "core/schema_designs/designs.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace {

using namespace schema_designs;

constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

bool blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }

// The stored revision of a design inside the caller's transaction: the
// request's revision must be it. Missing: schema_design_not_found; another
// revision: schema_design_conflict.
Status<> check_revision(sqlite::Connection& connection, std::string_view design_id, std::int64_t revision) {
  auto statement = connection.prepare("SELECT revision FROM schema_designs WHERE id = ?1");
  if (!statement || !statement->bind_all(design_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(schema_design_not_found());
  if (statement->column_int64(0) != revision) return fail(schema_design_conflict());
  return ok();
}

}  // namespace

Result<SchemaDesignRecord> ProfileStore::create_schema_design(const CreateSchemaDesignRequest& request) {
  const bool valid = !blank(request.id) && !blank(request.workspace_id) && !blank(request.profile_id) &&
                     !request.schema_name.empty() && request.version > 0 && valid_name(request.name) &&
                     valid_payload(request.payload_json);
  if (!valid) return fail(schema_design_invalid());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto insert = connection.prepare(
      "INSERT INTO schema_designs (id, workspace_id, profile_id, database_name, schema_name, name, status, version, "
      "payload_json, revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'draft', ?7, ?8, 1)");
  if (!insert || !insert->bind_all(request.id, request.workspace_id, request.profile_id, request.database_name,
                                   request.schema_name, text::trim_unicode_space(request.name),
                                   static_cast<std::int64_t>(request.version), request.payload_json)) {
    return fail(profile_store_unavailable());
  }
  if (!insert->run()) return fail(schema_design_invalid());
  auto record = load_record(connection, request.id);
  if (!record) return fail(std::move(record).error());
  if (!*record) return fail(schema_design_not_found());
  return std::move(**record);
}

Result<SchemaDesignRecord> ProfileStore::load_schema_design(std::string_view design_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto record = load_record(guard->connection(), design_id);
  if (!record) return fail(std::move(record).error());
  if (!*record) return fail(schema_design_not_found());
  return std::move(**record);
}

Result<std::vector<SchemaDesignSummary>> ProfileStore::list_schema_designs(
    const std::optional<std::string>& profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(std::string("SELECT ") + std::string(kSummaryColumns) +
                                               " FROM schema_designs WHERE ?1 IS NULL OR profile_id = ?1 "
                                               "ORDER BY updated_at DESC, name ASC");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  std::vector<SchemaDesignSummary> summaries;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return summaries;
    summaries.push_back(summary_from_row(*statement));
  }
}

Result<SchemaDesignSummary> ProfileStore::save_schema_design(const SaveSchemaDesignRequest& request) {
  const bool valid = request.revision > 0 && request.version > 0 && valid_name(request.name) &&
                     valid_payload(request.payload_json);
  if (!valid) return fail(schema_design_invalid());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (auto current = check_revision(connection, request.id, request.revision); !current) {
    return fail(current.error());
  }

  auto update = connection.prepare(std::string("UPDATE schema_designs SET name = ?2, version = ?3, payload_json = ?4, "
                                               "revision = revision + 1, updated_at = ") +
                                   std::string(kNow) + " WHERE id = ?1");
  if (!update ||
      !update->bind_all(request.id, text::trim_unicode_space(request.name),
                        static_cast<std::int64_t>(request.version), request.payload_json) ||
      !update->run()) {
    return fail(profile_store_unavailable());
  }
  auto read_back = connection.prepare(std::string("SELECT ") + std::string(kSummaryColumns) +
                                      " FROM schema_designs WHERE id = ?1");
  if (!read_back || !read_back->bind_all(request.id)) return fail(profile_store_unavailable());
  auto row = read_back->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(schema_design_not_found());
  SchemaDesignSummary summary = summary_from_row(*read_back);
  read_back = sqlite::Statement();
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return summary;
}

Result<SchemaDesignRecord> ProfileStore::mark_schema_design_applied(const MarkSchemaDesignAppliedRequest& request) {
  const bool valid = request.revision > 0 && request.version > 0 && valid_payload(request.payload_json) &&
                     request.applied_sql.size() <= kMaxPayloadBytes;
  if (!valid) return fail(schema_design_invalid());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (auto current = check_revision(connection, request.id, request.revision); !current) {
    return fail(current.error());
  }

  auto update = connection.prepare(
      std::string("UPDATE schema_designs SET status = 'applied', version = ?2, payload_json = ?3, applied_sql = ?4, "
                  "revision = revision + 1, applied_at = ") +
      std::string(kNow) + ", updated_at = " + std::string(kNow) + " WHERE id = ?1");
  if (!update ||
      !update->bind_all(request.id, static_cast<std::int64_t>(request.version), request.payload_json,
                        request.applied_sql) ||
      !update->run()) {
    return fail(profile_store_unavailable());
  }
  auto record = load_record(connection, request.id);
  if (!record) return fail(std::move(record).error());
  if (!*record) return fail(schema_design_not_found());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return std::move(**record);
}

Status<> ProfileStore::delete_schema_design(std::string_view design_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM schema_designs WHERE id = ?1");
  if (!statement || !statement->bind_all(design_id) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
