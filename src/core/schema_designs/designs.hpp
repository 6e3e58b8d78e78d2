// Schema designs: planned changes to one schema of a saved profile, held as a
// JSON document (the payload) with the SQL that applied them once applied.
// Every write raises the design's revision, so two windows editing one
// design cannot overwrite each other unseen.
//
//   (created) --> draft --save--> draft
//                 draft --mark applied--> applied --save / mark applied--> applied
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/command_error.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::schema_designs {

struct CreateSchemaDesignRequest {
  std::string id;
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  std::string name;
  std::uint32_t version = 0;
  std::string payload_json;
};
ORVANE_RECORD(CreateSchemaDesignRequest, id, workspace_id, profile_id, database_name, schema_name, name, version,
              payload_json)

struct SaveSchemaDesignRequest {
  std::string id;
  std::string name;
  std::uint32_t version = 0;
  std::string payload_json;
  // The revision the edit was based on.
  std::int64_t revision = 0;
};
ORVANE_RECORD(SaveSchemaDesignRequest, id, name, version, payload_json, revision)

struct MarkSchemaDesignAppliedRequest {
  std::string id;
  std::uint32_t version = 0;
  std::string payload_json;
  std::string applied_sql;
  std::int64_t revision = 0;
};
ORVANE_RECORD(MarkSchemaDesignAppliedRequest, id, version, payload_json, applied_sql, revision)

struct SchemaDesignSummary {
  std::string id;
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  std::string name;
  // "draft" or "applied".
  std::string status;
  std::int64_t revision = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> applied_at;
};
ORVANE_RECORD(SchemaDesignSummary, id, workspace_id, profile_id, database_name, schema_name, name, status, revision,
              created_at, updated_at, applied_at)

struct SchemaDesignRecord {
  std::string id;
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  std::string name;
  std::string status;
  std::int64_t revision = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> applied_at;
  std::int64_t version = 0;
  std::string payload_json;
  std::optional<std::string> applied_sql;
};
ORVANE_RECORD(SchemaDesignRecord, id, workspace_id, profile_id, database_name, schema_name, name, status, revision,
              created_at, updated_at, applied_at, version, payload_json, applied_sql)

// The largest payload, and the largest applied SQL text: 16 MiB.
inline constexpr std::size_t kMaxPayloadBytes = 16 * 1024 * 1024;

// Not blank after trimming, and the trimmed text at most 200 characters
// (design names and snapshot labels).
bool valid_name(std::string_view name);
// At most 16 MiB and exactly one JSON object.
bool valid_payload(std::string_view payload_json);

inline constexpr std::string_view kSummaryColumns =
    "id, workspace_id, profile_id, database_name, schema_name, name, status, revision, created_at, updated_at, "
    "applied_at";
SchemaDesignSummary summary_from_row(const sqlite::Statement& row);

// The design with that id; none when there is no row.
Result<std::optional<SchemaDesignRecord>> load_record(sqlite::Connection& connection, std::string_view design_id);

// Creates schema_designs and records version 15. Safe to run again.
Status<> migrate(sqlite::Connection& connection);

// schema_design_invalid "This schema design is invalid."
CommandError schema_design_invalid();
// schema_design_not_found "This schema design no longer exists."
CommandError schema_design_not_found();
// schema_design_conflict "This schema design was saved somewhere else. Reopen it to continue."
CommandError schema_design_conflict();

}  // namespace orvane::schema_designs
