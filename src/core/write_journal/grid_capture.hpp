// The write journal's capture of one grid edit (apply_table_edits).
//
// The command creates the capture (grid_capture), the engine's application
// borrows it through an optional slot and drives it around its own
// transaction, and the command finally turns it into an entry to store:
//
//   grid_capture --> UNPREPARED --prepare--> PREPARED (active) | FAILED
//   PREPARED --begin (reads the rows before the write)--> BEGUN | FAILED
//   BEGUN --note_insert / add_inserted_row ... finish--> FINISHED | FAILED
//   any --fail(reason)--> FAILED (what was collected is dropped)
//   any --into_entry(outcome)--> CapturedEntry or nothing
//
// A capture never fails the edit: only begin can answer an error, and only
// when its own rollback or begin on the edit's connection failed (the
// connection's transaction state is then unknown).
//
// LEAST FORM: the journal's capture of grid edits is not built yet.
// grid_capture answers nothing, so every edit runs without a capture; the
// steps below are the calls the engines make, and on a capture that is not
// active (the only kind there is for now) they do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/table_edits.hpp"
#include "contracts/write_journal.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/write_journal/model.hpp"

namespace orvane::app {
class AppHandle;
}
namespace orvane::profiles {
struct SavedProfile;
}
namespace orvane::postgres_wire {
class Client;
}
namespace orvane::mysql {
class EditConnection;
}
namespace orvane::connections {
enum class MysqlFlavour : std::uint8_t;
}

namespace orvane::write_journal {

// The journal's view of the connection an edit runs on: the capture reads
// and writes through it inside the edit's transaction. Borrowed for the
// length of one capture step.
class JournalConn {
 public:
  static JournalConn postgres(postgres_wire::Client& client) { return JournalConn(&client); }
  static JournalConn mysql(mysql::EditConnection& connection) { return JournalConn(&connection); }

  postgres_wire::Client* postgres_client() const {
    auto* const* held = std::get_if<postgres_wire::Client*>(&connection_);
    return held ? *held : nullptr;
  }
  mysql::EditConnection* mysql_connection() const {
    auto* const* held = std::get_if<mysql::EditConnection*>(&connection_);
    return held ? *held : nullptr;
  }

 private:
  explicit JournalConn(postgres_wire::Client* client) : connection_(client) {}
  explicit JournalConn(mysql::EditConnection* connection) : connection_(connection) {}
  std::variant<postgres_wire::Client*, mysql::EditConnection*> connection_;
};

// How the edit ended, as the entry records it.
enum class CaptureOutcome : std::uint8_t { committed, uncertain, failed };

// Reasons a capture is marked failed with.
inline constexpr std::string_view kCaptureFailed = "Capture failed";
inline constexpr std::string_view kRowsChanged = "Rows changed during the write";

// What a stored entry is referred to by in the reply of apply_table_edits.
struct JournalRef {
  std::string entry_id;
  contracts::JournalState state = contracts::JournalState::committed;
  std::optional<std::string> reason;
  contracts::JournalCounts counts;
  bool revertable = false;
  friend bool operator==(const JournalRef&, const JournalRef&) = default;
};
ORVANE_RECORD(JournalRef, entry_id, state, reason, counts, revertable)

// The reply of apply_table_edits: the batch's status and rows affected, and
// the stored entry when there is one ("journal" left out otherwise). No row
// data: neither inserted keys nor values read back.
struct JournaledTableEditOutcome {
  contracts::TableEditOutcomeStatus status = contracts::TableEditOutcomeStatus::committed;
  std::uint32_t rows_affected = 0;
  json::Omittable<JournalRef> journal;
  friend bool operator==(const JournaledTableEditOutcome&, const JournaledTableEditOutcome&) = default;
};
ORVANE_RECORD(JournaledTableEditOutcome, status, rows_affected, journal)

}  // namespace orvane::write_journal

namespace orvane::capture_grid {

// The capture of one grid edit (see the file comment).
class Capture {
 public:
  using Slot = std::optional<Capture>;

  // Prepared and not failed.
  bool active() const { return prepared_ && !failed_; }
  bool failed() const { return failed_; }
  const std::optional<std::string>& failure_reason() const { return reason_; }
  // PostgreSQL: the column list of the journaled table each insert should
  // return ("RETURNING {}"); none until prepare described the table.
  const std::optional<std::string>& returning() const { return returning_; }

  // Describes the edited table before the edit's transaction begins
  // (`flavour` for MySQL and MariaDB only). Never fails the edit: a table
  // that cannot be journaled marks the capture failed. Nothing for an empty
  // slot.
  static runtime::Task<void> prepare(Slot& slot, write_journal::JournalConn connection,
                                     const contracts::TableEditChangeSet& changes,
                                     std::optional<connections::MysqlFlavour> flavour = std::nullopt);

  // Right after the edit's own begin: reads the target rows before the
  // write. When that read fails the capture is marked failed and the
  // connection is given `rollback_text` then `begin_text`, so the edit goes
  // on in a fresh transaction without capture; the error of that rollback
  // or begin is the only failure answered. Nothing for an inactive capture.
  static runtime::Task<Status<>> begin(Slot& slot, write_journal::JournalConn connection, std::string begin_text,
                                       std::string rollback_text);

  // After the last statement of a successful edit, before the commit: reads
  // the written rows again and builds the row images; never fails the edit.
  static runtime::Task<void> finish(Slot& slot, write_journal::JournalConn connection);

  // Marks the capture failed with the reason; what it collected is dropped.
  void fail(std::string reason);

  // Records an inserted row (MySQL, SQLite, SQL Server) so that finish can
  // read it back; a reason when it cannot, which the caller then fails the
  // capture with.
  std::optional<std::string> note_insert(const contracts::TableEditInsert& insert,
                                         std::optional<std::uint64_t> generated_id);

  // PostgreSQL: one row the insert's RETURNING gave, each cell as text or
  // NULL, converted into journal values; false when a value cannot be
  // converted (the caller then fails the capture with kCaptureFailed).
  bool add_inserted_row(const std::vector<std::optional<std::string>>& cells);

  // Turns the capture into the entry to store, or nothing.
  std::optional<write_journal::CapturedEntry> into_entry(write_journal::CaptureOutcome outcome) &&;

 private:
  bool prepared_ = false;
  bool failed_ = false;
  std::optional<std::string> reason_;
  std::optional<std::string> returning_;
  std::vector<write_journal::JournalRow> inserted_;
};

}  // namespace orvane::capture_grid

namespace orvane::write_journal {

using GridCapture = capture_grid::Capture;

// The capture of a grid edit: nothing when the local store is not
// available, the profile's engine is not one the journal knows, or the
// journal is off. (Least form: always nothing.)
std::optional<GridCapture> grid_capture(app::AppHandle& app, const profiles::SavedProfile& profile,
                                        const contracts::TableEditChangeSet& changes,
                                        const std::vector<std::string>& history_sql);

// Stores the entry through the local store, blocking in place; nothing when
// it could not be stored.
std::optional<JournalRef> store_entry(app::AppHandle& app, CapturedEntry entry);

}  // namespace orvane::write_journal
