// The write journal inside the local store: the two tables, the chunk
// encoding of row images, reading entries, pruning, forgetting rows and
// settling pending entries. Free functions on the store connection; the
// caller holds the store lock (the journal record methods of ProfileStore
// are the callers).
//
// Tables (store version 29):
//   write_journal_entries  one row per journaled write; bytes is the total
//                          size of its chunks, 0 once its rows are gone
//   write_journal_chunks   (entry_id, seq, rows): row images 1000*seq to
//                          1000*seq+999 of the entry, as one raw DEFLATE
//                          stream of a compact JSON array of JournalRow
//
// An entry keeps rows exactly while its bytes is above 0. Every change that
// drops chunks also sets bytes to 0 in the same transaction, so no entry is
// ever left claiming rows it no longer has.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/write_journal.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"
#include "core/write_journal/model.hpp"

namespace orvane::write_journal::store {

// Entries older than this (by started_at) are deleted when pruning.
inline constexpr std::int64_t kRetentionMs = 2'592'000'000;
inline constexpr std::uint32_t kRetentionHours = 720;
// The most compressed row bytes the whole journal keeps (256 MiB).
inline constexpr std::uint64_t kByteCap = 268'435'456;
inline constexpr std::size_t kChunkRows = 1000;

// "This write is no longer in the journal." (invalid_application_metadata).
CommandError entry_gone();

// Creates the tables when missing and turns every pending entry into an
// uncertain one: a transaction still open when the application stopped can
// no longer be settled.
Status<> migrate(sqlite::Connection& connection);

// A compact JSON array of the rows in one raw DEFLATE stream, level 1.
Result<std::vector<std::uint8_t>> compress(std::span<const JournalRow> rows);
// Inflates one chunk and reads its rows; a stream that does not inflate to
// its end, or text that is not an array of row images, is the store failure.
Result<std::vector<JournalRow>> decompress(std::span<const std::uint8_t> bytes);

// The profile's current target key; none when the profile is gone or the
// lookup fails (its entries then read as blocked, never as revertable).
std::optional<std::string> target_key(sqlite::Connection& connection, std::string_view profile_id);

// The entry with that id read against the profile's current target key
// (none when the profile has no target any more); none when no such entry.
Result<std::optional<contracts::JournalEntry>> load_entry(sqlite::Connection& connection, std::string_view entry_id,
                                                          const std::optional<std::string>& target);
// The entry's profile; entry_gone when there is no such entry.
Result<std::string> profile_of(sqlite::Connection& connection, std::string_view entry_id);
// The entry's metadata; entry_gone when there is no such entry, an empty
// JournalMeta when the stored text does not read.
Result<JournalMeta> load_meta(sqlite::Connection& connection, std::string_view entry_id);

struct ListedPage {
  std::vector<contracts::JournalEntry> entries;
  bool has_more = false;
};
// The profile's entries started before `before` (none: no bound), newest
// first, ties by newest insertion; limit none means 100, clamped to 1..500.
Result<ListedPage> list(sqlite::Connection& connection, std::string_view profile_id,
                        std::optional<std::int64_t> before, std::optional<std::uint32_t> limit,
                        const std::optional<std::string>& target);

// Drops the entry's chunks and sets bytes 0 and columns '{}'; committed,
// uncertain and partlyReverted entries become forgotten. A pending entry
// stays pending, so that its transaction's settlement still finds it (and
// settles it as not revertable, having no rows). Runs inside the caller's
// transaction.
Status<> forget_rows(sqlite::Connection& connection, std::string_view entry_id);

struct PruneCounts {
  std::uint64_t entries_removed = 0;
  std::uint64_t entries_forgotten = 0;
};
// Applies the journal limits at `now` (Unix ms): deletes the entries of
// existing profiles that started more than 30 days before, then, while the
// total of bytes is above `cap`, forgets the rows of the oldest entries that
// keep rows (started_at, then id). `known_total` spares summing the table.
// Returns the total after pruning. Runs in the caller's transaction when
// there is one, else in one of its own.
Result<std::uint64_t> prune_counted(sqlite::Connection& connection, std::int64_t now,
                                    std::optional<std::uint64_t> known_total, std::uint64_t cap = kByteCap,
                                    PruneCounts* counts = nullptr);

enum class SettleOutcome { committed, rolled_back, unknown };

// Settles the profile's pending entries of the editor (and of that session
// generation when one is given; of every generation when none):
//   committed   -> notRevertable without rows, uncertain after a savepoint
//                  rollback, else committed
//   rolled back -> deleted with their chunks
//   unknown     -> notRevertable without rows, else uncertain
Status<> settle_transaction(sqlite::Connection& connection, std::string_view profile_id, std::string_view editor_id,
                            const std::optional<std::string>& session_generation, SettleOutcome outcome);

// (editor id, session generation) of the editor sessions whose
// transactions are open now.
using LiveSessions = std::set<std::pair<std::string, std::string>>;

// Settles as of unknown outcome the pending entries of every session of the
// profile that is not live. A session is matched exactly, a missing editor
// id or generation only with a missing one, so entries of a live session
// are never settled by an orphan that shares its editor. Stops at the first
// failure.
Status<> settle_orphans(sqlite::Connection& connection, std::string_view profile_id, const LiveSessions& live);

contracts::JournalTableInfo table_info(const JournalTable& table);

// The journal's total size as last known, valid only while it belongs to the
// same connection and nothing has changed the store since
// (sqlite3_total_changes64 unchanged).
struct KnownBytes {
  const void* connection = nullptr;
  std::int64_t changes = 0;
  std::uint64_t bytes = 0;
};

class JournalBytes {
 public:
  // With a total: remembers it for the connection's present change count;
  // without: forgets what was known.
  void remember(sqlite::Connection& connection, std::optional<std::uint64_t> total);
  // The total when still valid for this connection.
  std::optional<std::uint64_t> known(sqlite::Connection& connection);

 private:
  std::mutex mutex_;
  std::optional<KnownBytes> known_;
};

// Everything of one entry, for reverting and the undo script.
struct LoadedEntry {
  contracts::JournalEntry entry;
  JournalMeta meta;
  // In row-number order.
  std::vector<JournalRow> rows;
};

}  // namespace orvane::write_journal::store
