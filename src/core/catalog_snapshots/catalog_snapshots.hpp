// Catalog snapshots: one cached catalog per saved profile, tied to where the
// profile pointed when it was saved.
//
// The target key of a profile is the text that says where it points: its
// engine, host, port, database, user and SSH host, port and user, each
// written with its storage class so that 5432 and '5432' differ, joined by
// U+001F. Keys are only ever compared for equality with keys stored earlier
// (catalog snapshots, write-journal entries, recordings, workload history):
// any change of those columns makes every older record of the profile
// belong to another target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::catalog_snapshots {

struct Target {
  // The database_name column when it holds text, else empty.
  std::string database_name;
  // The profile's target key.
  std::string key;
};

// None when no profile has that id; a failing read is
// profile_store_unavailable.
Result<std::optional<Target>> current_target(sqlite::Connection& connection, std::string_view profile_id);

// Deletes the profile's snapshots saved under any other target.
Status<> forget_moved(sqlite::Connection& connection, std::string_view profile_id, std::string_view target);

// Creates catalog_snapshots (store version 21).
Status<> migrate(sqlite::Connection& connection);

}  // namespace orvane::catalog_snapshots

namespace orvane::contracts {

struct SaveCatalogSnapshotRequest {
  std::string profile_id;
  std::string payload_json;
};
ORVANE_RECORD(SaveCatalogSnapshotRequest, profile_id, payload_json)

struct CatalogSnapshotRecord {
  std::string profile_id;
  std::string database_name;
  std::string payload_json;
  // UTC "%Y-%m-%dT%H:%M:%fZ", set by the store on every save.
  std::string saved_at;
};
ORVANE_RECORD(CatalogSnapshotRecord, profile_id, database_name, payload_json, saved_at)

}  // namespace orvane::contracts
