// Schema design rows: the table, its readers and the rules every write
// checks first.
#include "core/schema_designs/designs.hpp"

#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::schema_designs {
namespace {

constexpr std::size_t kMaxNameCharacters = 200;

constexpr std::string_view kVersion15 = R"sql(
CREATE TABLE IF NOT EXISTS schema_designs (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  database_name TEXT NOT NULL,
  schema_name TEXT NOT NULL,
  name TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('draft', 'applied')),
  version INTEGER NOT NULL CHECK (version > 0),
  payload_json TEXT NOT NULL,
  applied_sql TEXT,
  revision INTEGER NOT NULL CHECK (revision > 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  applied_at TEXT
);
CREATE INDEX IF NOT EXISTS schema_designs_profile_updated ON schema_designs(profile_id, updated_at DESC);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (15);
)sql";

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xc0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

bool valid_name(std::string_view name) {
  std::string_view trimmed = text::trim_unicode_space(name);
  return !trimmed.empty() && count_characters(trimmed) <= kMaxNameCharacters;
}

bool valid_payload(std::string_view payload_json) {
  if (payload_json.size() > kMaxPayloadBytes) return false;
  auto payload = json::parse(payload_json);
  return payload && payload->is_object();
}

SchemaDesignSummary summary_from_row(const sqlite::Statement& row) {
  SchemaDesignSummary summary;
  summary.id = std::string(row.column_text_view(0));
  summary.workspace_id = std::string(row.column_text_view(1));
  summary.profile_id = std::string(row.column_text_view(2));
  summary.database_name = std::string(row.column_text_view(3));
  summary.schema_name = std::string(row.column_text_view(4));
  summary.name = std::string(row.column_text_view(5));
  summary.status = std::string(row.column_text_view(6));
  summary.revision = row.column_int64(7);
  summary.created_at = std::string(row.column_text_view(8));
  summary.updated_at = std::string(row.column_text_view(9));
  summary.applied_at = row.column_text(10);
  return summary;
}

Result<std::optional<SchemaDesignRecord>> load_record(sqlite::Connection& connection, std::string_view design_id) {
  auto statement = connection.prepare(std::string("SELECT ") + std::string(kSummaryColumns) +
                                      ", version, payload_json, applied_sql FROM schema_designs WHERE id = ?1");
  if (!statement || !statement->bind_all(design_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<SchemaDesignRecord>();
  SchemaDesignSummary summary = summary_from_row(*statement);
  SchemaDesignRecord record{std::move(summary.id),
                            std::move(summary.workspace_id),
                            std::move(summary.profile_id),
                            std::move(summary.database_name),
                            std::move(summary.schema_name),
                            std::move(summary.name),
                            std::move(summary.status),
                            summary.revision,
                            std::move(summary.created_at),
                            std::move(summary.updated_at),
                            std::move(summary.applied_at),
                            statement->column_int64(11),
                            std::string(statement->column_text_view(12)),
                            statement->column_text(13)};
  return std::optional<SchemaDesignRecord>(std::move(record));
}

Status<> migrate(sqlite::Connection& connection) {
  auto migrated = [&]() -> sqlite::Status {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(std::move(transaction).error());
    if (auto created = connection.exec(kVersion15); !created) return created;
    return transaction->commit();
  }();
  if (!migrated) return fail(profile_store_unavailable());
  return ok();
}

CommandError schema_design_invalid() {
  return {CommandErrorCode::schema_design_invalid, "This schema design is invalid."};
}

CommandError schema_design_not_found() {
  return {CommandErrorCode::schema_design_not_found, "This schema design no longer exists."};
}

CommandError schema_design_conflict() {
  return {CommandErrorCode::schema_design_conflict,
          "This schema design was saved somewhere else. Reopen it to continue."};
}

}  // namespace orvane::schema_designs
