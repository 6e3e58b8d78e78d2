// Schema snapshots: stored copies of one schema's graph (its diagram model as
// JSON: a format "version" and a "tables" array), per profile and schema.
// Origins: "manual" and "beforeApply" (kept whole, storage 'inline') and
// "history" (written by schema history in blob form, storage 'blobs').
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::schema_snapshots {

struct CreateSchemaSnapshotRequest {
  std::string id;
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  std::string engine;
  std::string label;
  // "manual" or "beforeApply"; "history" is written by schema history only.
  std::string origin;
  std::string graph_json;
};
ORVANE_RECORD(CreateSchemaSnapshotRequest, id, workspace_id, profile_id, database_name, schema_name, engine, label,
              origin, graph_json)

struct SchemaSnapshotSummary {
  std::string id;
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  std::string engine;
  std::string label;
  std::string origin;
  std::uint32_t graph_version = 0;
  std::uint32_t table_count = 0;
  std::string created_at;
};
ORVANE_RECORD(SchemaSnapshotSummary, id, workspace_id, profile_id, database_name, schema_name, engine, label, origin,
              graph_version, table_count, created_at)

struct SchemaSnapshotRecord {
  std::string id;
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  std::string engine;
  std::string label;
  std::string origin;
  std::uint32_t graph_version = 0;
  std::uint32_t table_count = 0;
  std::string created_at;
  // The whole graph; for a blob-split snapshot, reassembled.
  std::string graph_json;
  // The graph's extra objects of a blob-split snapshot; null otherwise.
  json::Value extras;
};
ORVANE_RECORD(SchemaSnapshotRecord, id, workspace_id, profile_id, database_name, schema_name, engine, label, origin,
              graph_version, table_count, created_at, graph_json, extras)

// The largest graph text a snapshot takes: 16 MiB.
inline constexpr std::size_t kMaxGraphBytes = 16 * 1024 * 1024;

struct GraphFacts {
  std::uint32_t graph_version = 0;
  std::uint32_t table_count = 0;
};

// The version and table count of a graph text of at most 16 MiB that is a
// JSON object with "version" 1 or 2 and a "tables" array; none otherwise.
std::optional<GraphFacts> graph_facts(std::string_view graph_json);

// "postgresql", "mysql", "mariadb", "sqlite" and "sqlserver".
bool valid_engine(std::string_view engine);

// The column list every summary read uses, in this order.
inline constexpr std::string_view kSummaryColumns =
    "id, workspace_id, profile_id, database_name, schema_name, engine, label, origin, graph_version, table_count, "
    "created_at";
SchemaSnapshotSummary summary_from_row(const sqlite::Statement& row);

// The snapshot with that id, its graph whole; none when there is no row. A
// graph that cannot be read or reassembled: schema_snapshot_invalid.
Result<std::optional<SchemaSnapshotRecord>> load_record(sqlite::Connection& connection, std::string_view snapshot_id);

// Creates the first form of schema_snapshots (without `storage` and
// `fingerprint`) and records version 23. Safe to run again.
Status<> migrate(sqlite::Connection& connection);

}  // namespace orvane::schema_snapshots
