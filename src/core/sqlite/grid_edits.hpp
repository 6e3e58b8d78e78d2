// Grid edits on a SQLite file: one change set applied in one write
// transaction on a read-write connection of its own, on a blocking thread.
//
//   open read-write -> schema "main", a table (not a view) with columns
//   -> "BEGIN IMMEDIATE" -> updates, deletes, inserts -> "COMMIT"
//                                      first failing change -> "ROLLBACK"
//
// Updates and deletes name the row by its identity ("k" = ?) and are
// guarded by the loaded values of the changed cells, or of the "original"
// entries for a delete ("c" IS ?, so NULL matches NULL). Values are bound
// as text (NULL as NULL); the column's affinity converts them the way it
// converts any text stored into it.
#pragma once

#include <filesystem>
#include <optional>

#include "contracts/table_edits.hpp"
#include "core/connections/postgres_grid_edits.hpp"
#include "core/write_journal/grid_capture.hpp"

namespace orvane::sqlite {

struct GridEditRun {
  connections::TableEditResult result;
  // The capture, handed back to the command.
  capture_grid::Capture::Slot capture;
};

// Blocking: call on the blocking pool.
GridEditRun apply_table_edits_sqlite_journaled(const std::filesystem::path& path,
                                               const contracts::TableEditChangeSet& changes,
                                               capture_grid::Capture::Slot capture);

}  // namespace orvane::sqlite
