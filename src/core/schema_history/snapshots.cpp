// Schema snapshot rows: the first table form, graph facts and reading a
// snapshot back whole.
#include "core/schema_history/snapshots.hpp"

#include <limits>

#include "core/schema_history/blobs.hpp"
#include "core/schema_history/errors.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::schema_snapshots {
namespace {

constexpr std::string_view kVersion23 = R"sql(
CREATE TABLE IF NOT EXISTS schema_snapshots (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  database_name TEXT NOT NULL,
  schema_name TEXT NOT NULL,
  engine TEXT NOT NULL,
  label TEXT NOT NULL,
  origin TEXT NOT NULL CHECK (origin IN ('manual', 'beforeApply', 'history')),
  graph_version INTEGER NOT NULL CHECK (graph_version > 0),
  graph_json TEXT NOT NULL,
  table_count INTEGER NOT NULL CHECK (table_count >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS schema_snapshots_profile_schema ON schema_snapshots(profile_id, schema_name, created_at DESC);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (23);
)sql";

// Stored counts are written from 32-bit values; anything else reads as 0.
std::uint32_t stored_u32(const sqlite::Statement& row, int column) {
  const std::int64_t value = row.column_int64(column);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<GraphFacts> graph_facts(std::string_view graph_json) {
  if (graph_json.size() > kMaxGraphBytes) return std::nullopt;
  auto graph = json::parse(graph_json);
  if (!graph || !graph->is_object()) return std::nullopt;
  auto version = graph->find("version");
  if (version == graph->end() || !version->is_number_integer()) return std::nullopt;
  const auto number = version->get<std::int64_t>();
  if (number != 1 && number != 2) return std::nullopt;
  auto tables = graph->find("tables");
  if (tables == graph->end() || !tables->is_array()) return std::nullopt;
  // A 16 MiB text holds far fewer than 2^32 tables.
  return GraphFacts{static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(tables->size())};
}

bool valid_engine(std::string_view engine) {
  return engine == "postgresql" || engine == "mysql" || engine == "mariadb" || engine == "sqlite" ||
         engine == "sqlserver";
}

SchemaSnapshotSummary summary_from_row(const sqlite::Statement& row) {
  SchemaSnapshotSummary summary;
  summary.id = std::string(row.column_text_view(0));
  summary.workspace_id = std::string(row.column_text_view(1));
  summary.profile_id = std::string(row.column_text_view(2));
  summary.database_name = std::string(row.column_text_view(3));
  summary.schema_name = std::string(row.column_text_view(4));
  summary.engine = std::string(row.column_text_view(5));
  summary.label = std::string(row.column_text_view(6));
  summary.origin = std::string(row.column_text_view(7));
  summary.graph_version = stored_u32(row, 8);
  summary.table_count = stored_u32(row, 9);
  summary.created_at = std::string(row.column_text_view(10));
  return summary;
}

Result<std::optional<SchemaSnapshotRecord>> load_record(sqlite::Connection& connection, std::string_view snapshot_id) {
  auto statement = connection.prepare(std::string("SELECT ") + std::string(kSummaryColumns) +
                                      ", graph_json, storage FROM schema_snapshots WHERE id = ?1");
  if (!statement || !statement->bind_all(snapshot_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<SchemaSnapshotRecord>();

  SchemaSnapshotSummary summary = summary_from_row(*statement);
  SchemaSnapshotRecord record{std::move(summary.id),          std::move(summary.workspace_id),
                              std::move(summary.profile_id),  std::move(summary.database_name),
                              std::move(summary.schema_name), std::move(summary.engine),
                              std::move(summary.label),       std::move(summary.origin),
                              summary.graph_version,          summary.table_count,
                              std::move(summary.created_at),  std::string(statement->column_text_view(11)),
                              nullptr};
  if (statement->column_text_view(12) == "blobs") {
    auto assembled = schema_history::blobs::assemble(connection, record.graph_json);
    if (!assembled) return fail(std::move(assembled).error());
    record.graph_json = assembled->graph.dump(-1, ' ', false, json::Value::error_handler_t::replace);
    record.extras = std::move(assembled->extras);
  }
  return std::optional<SchemaSnapshotRecord>(std::move(record));
}

Status<> migrate(sqlite::Connection& connection) {
  auto migrated = [&]() -> sqlite::Status {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(std::move(transaction).error());
    if (auto created = connection.exec(kVersion23); !created) return created;
    return transaction->commit();
  }();
  if (!migrated) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::schema_snapshots
