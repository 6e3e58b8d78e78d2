// The failures that schema history and snapshots name themselves; every
// other store failure is profile_store_unavailable.
#pragma once

#include "contracts/command_error.hpp"

namespace orvane::schema_history {

// schema_history_invalid "This schema history request is invalid."
inline CommandError schema_history_invalid() {
  return {CommandErrorCode::schema_history_invalid, "This schema history request is invalid."};
}
// schema_snapshot_invalid "This schema snapshot is invalid."
inline CommandError schema_snapshot_invalid() {
  return {CommandErrorCode::schema_snapshot_invalid, "This schema snapshot is invalid."};
}
// schema_snapshot_not_found "This schema snapshot no longer exists."
inline CommandError schema_snapshot_not_found() {
  return {CommandErrorCode::schema_snapshot_not_found, "This schema snapshot no longer exists."};
}

}  // namespace orvane::schema_history
