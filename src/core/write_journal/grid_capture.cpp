// The capture of grid edits (see grid_capture.hpp). Least form: no capture
// is ever created, and the steps leave an inactive capture alone.
#include "core/write_journal/grid_capture.hpp"

namespace orvane::capture_grid {

runtime::Task<void> Capture::prepare(Slot& slot, write_journal::JournalConn, const contracts::TableEditChangeSet&,
                                     std::optional<connections::MysqlFlavour>) {
  // Describing tables for the journal is not built: a capture that exists
  // cannot become active, so it is marked failed and the edit goes on.
  if (slot && !slot->prepared_) slot->fail(std::string(write_journal::kCaptureFailed));
  co_return;
}

runtime::Task<Status<>> Capture::begin(Slot&, write_journal::JournalConn, std::string, std::string) {
  co_return ok();
}

runtime::Task<void> Capture::finish(Slot&, write_journal::JournalConn) { co_return; }

void Capture::fail(std::string reason) {
  failed_ = true;
  reason_ = std::move(reason);
  returning_.reset();
  inserted_.clear();
}

std::optional<std::string> Capture::note_insert(const contracts::TableEditInsert&, std::optional<std::uint64_t>) {
  if (!active()) return std::nullopt;
  return std::string(write_journal::kCaptureFailed);
}

bool Capture::add_inserted_row(const std::vector<std::optional<std::string>>&) { return !active(); }

std::optional<write_journal::CapturedEntry> Capture::into_entry(write_journal::CaptureOutcome) && {
  return std::nullopt;
}

}  // namespace orvane::capture_grid

namespace orvane::write_journal {

std::optional<GridCapture> grid_capture(app::AppHandle&, const profiles::SavedProfile&,
                                        const contracts::TableEditChangeSet&, const std::vector<std::string>&) {
  return std::nullopt;
}

std::optional<JournalRef> store_entry(app::AppHandle&, CapturedEntry) { return std::nullopt; }

}  // namespace orvane::write_journal
