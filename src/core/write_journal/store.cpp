// The write journal's tables, chunk encoding, entry reading, pruning,
// forgetting and settling.
#include "core/write_journal/store.hpp"

#include <zlib.h>

#include <climits>
#include <limits>

#include <sqlite3.h>

#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::write_journal::store {
namespace {

using contracts::JournalEntry;
using contracts::JournalState;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kDefaultListLimit = 100;
constexpr std::uint32_t kMaxListLimit = 500;
constexpr std::size_t kInflateBuffer = 32 * 1024;
// The most text one chunk may inflate to (the journal's own size cap).
constexpr std::size_t kMaxInflatedChunk = 256u * 1024 * 1024;

// The columns of a JournalEntry, in the order read_entry reads them.
#define ORVANE_JOURNAL_ENTRY_COLUMNS                                                                         \
  "id, profile_id, target, source, run_id, statement_index, editor_id, schema_name, table_name, sql_text, " \
  "started_at, inserted, updated, deleted, state, reason, flags, reverts, row_count, bytes"

constexpr std::string_view kEntrySelectById =
    "SELECT " ORVANE_JOURNAL_ENTRY_COLUMNS " FROM write_journal_entries WHERE id = ?1";
constexpr std::string_view kEntryPageSelect =
    "SELECT " ORVANE_JOURNAL_ENTRY_COLUMNS
    " FROM write_journal_entries WHERE profile_id = ?1 AND started_at < ?2 "
    "ORDER BY started_at DESC, rowid DESC LIMIT ?3";

// Entries older than the cutoff ?1, of profiles that still exist (the
// others go with their profile's cascading delete).
#define ORVANE_JOURNAL_EXPIRED \
  "SELECT id FROM write_journal_entries WHERE profile_id IN (SELECT id FROM connection_profiles) AND started_at < ?1"

// A transaction of its own unless the caller already runs one; the work
// then commits or rolls back with the caller's.
class WriteScope {
 public:
  static Result<WriteScope> begin(sqlite::Connection& connection) {
    WriteScope scope;
    if (!connection.autocommit()) return scope;
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(profile_store_unavailable());
    scope.transaction_.emplace(std::move(*transaction));
    return scope;
  }
  Status<> commit() {
    if (transaction_ && !transaction_->commit()) return fail(profile_store_unavailable());
    return ok();
  }

 private:
  std::optional<sqlite::Transaction> transaction_;
};

std::uint64_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

bool keeps_revertable_state(JournalState state) {
  return state == JournalState::committed || state == JournalState::uncertain ||
         state == JournalState::partly_reverted;
}

JournalEntry read_entry(const sqlite::Statement& row, const std::optional<std::string>& target) {
  JournalEntry entry;
  entry.id = row.column_text_view(0);
  entry.profile_id = row.column_text_view(1);
  const std::string_view stored_target = row.column_text_view(2);
  const bool same_target = target.has_value() && *target == stored_target;
  entry.source = contracts::journal_source_of(row.column_text_view(3));
  entry.run_id = row.column_text(4);
  if (row.column_type(5) == sqlite::ColumnType::integer) {
    std::int64_t index = row.column_int64(5);
    if (index >= 0 && index <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      entry.statement_index = static_cast<std::uint32_t>(index);
    }
  }
  entry.editor_id = row.column_text(6);
  entry.schema_name = row.column_text_view(7);
  entry.table_name = row.column_text_view(8);
  entry.sql_text = row.column_text_view(9);
  entry.started_at = row.column_int64(10);
  entry.counts = {non_negative(row.column_int64(11)), non_negative(row.column_int64(12)),
                  non_negative(row.column_int64(13))};
  entry.state = contracts::journal_state_of(row.column_text_view(14));
  entry.reason = row.column_text(15);
  entry.flags = contracts::read_journal_flags(row.column_text_view(16));
  entry.reverts = row.column_text(17);
  entry.row_count = non_negative(row.column_int64(18));
  const bool keeps_rows = row.column_int64(19) > 0;
  if (keeps_revertable_state(entry.state) && keeps_rows) {
    entry.revertable = same_target;
    if (!same_target) entry.blocked = "Connection changed";
  }
  return entry;
}

Status<> run_bound(sqlite::Connection& connection, std::string_view sql, auto... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(args...)) return fail(profile_store_unavailable());
  if (!statement->run()) return fail(profile_store_unavailable());
  return ok();
}

// The pending entries one settlement acts on. `exact` matches a missing
// editor id or generation only with a missing one; otherwise a missing
// generation matches every generation of the editor.
std::string pending_match(bool exact) {
  return exact ? "profile_id = ?1 AND editor_id IS ?2 AND state = 'pending' AND session_generation IS ?3"
               : "profile_id = ?1 AND editor_id = ?2 AND state = 'pending' AND (?3 IS NULL OR session_generation = ?3)";
}

Status<> settle(sqlite::Connection& connection, std::string_view profile_id,
                const std::optional<std::string>& editor_id, const std::optional<std::string>& session_generation,
                SettleOutcome outcome, bool exact) {
  const std::string match = pending_match(exact);
  auto scope = WriteScope::begin(connection);
  if (!scope) return fail(std::move(scope).error());
  Status<> done = ok();
  switch (outcome) {
    case SettleOutcome::committed:
      done = run_bound(connection,
                       "UPDATE write_journal_entries SET state = CASE WHEN bytes = 0 THEN 'notRevertable' "
                       "WHEN flags LIKE '%\"savepointRollback\":true%' THEN 'uncertain' ELSE 'committed' END WHERE " +
                           match,
                       profile_id, editor_id, session_generation);
      break;
    case SettleOutcome::unknown:
      done = run_bound(connection,
                       "UPDATE write_journal_entries SET state = CASE WHEN bytes = 0 THEN 'notRevertable' "
                       "ELSE 'uncertain' END WHERE " +
                           match,
                       profile_id, editor_id, session_generation);
      break;
    case SettleOutcome::rolled_back:
      done = run_bound(connection,
                       "DELETE FROM write_journal_chunks WHERE entry_id IN "
                       "(SELECT id FROM write_journal_entries WHERE " +
                           match + ")",
                       profile_id, editor_id, session_generation);
      if (done) {
        done = run_bound(connection, "DELETE FROM write_journal_entries WHERE " + match, profile_id, editor_id,
                         session_generation);
      }
      break;
  }
  if (!done) return done;
  return scope->commit();
}

}  // namespace

std::optional<std::string> target_key(sqlite::Connection& connection, std::string_view profile_id) {
  auto target = catalog_snapshots::current_target(connection, profile_id);
  if (!target || !*target) return std::nullopt;
  return std::move((*target)->key);
}

CommandError entry_gone() {
  return {CommandErrorCode::invalid_application_metadata, "This write is no longer in the journal."};
}

Status<> migrate(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  auto created = connection.exec(R"sql(
CREATE TABLE IF NOT EXISTS write_journal_entries (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  target TEXT NOT NULL,
  source TEXT NOT NULL,
  run_id TEXT,
  statement_index INTEGER,
  editor_id TEXT,
  session_generation TEXT,
  schema_name TEXT NOT NULL,
  table_name TEXT NOT NULL,
  sql_text TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  inserted INTEGER NOT NULL DEFAULT 0,
  updated INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL,
  reason TEXT,
  flags TEXT NOT NULL DEFAULT '{}',
  columns TEXT NOT NULL DEFAULT '{}',
  reverts TEXT,
  row_count INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS write_journal_chunks (
  entry_id TEXT NOT NULL REFERENCES write_journal_entries(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  rows BLOB NOT NULL,
  PRIMARY KEY (entry_id, seq)
);
CREATE INDEX IF NOT EXISTS write_journal_by_profile ON write_journal_entries(profile_id, started_at);
CREATE INDEX IF NOT EXISTS write_journal_by_run ON write_journal_entries(run_id);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (29);
UPDATE write_journal_entries SET state = 'uncertain' WHERE state = 'pending';
)sql");
  if (!created) return fail(profile_store_unavailable());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Result<std::vector<std::uint8_t>> compress(std::span<const JournalRow> rows) {
  std::string text;
  text.reserve(128);
  text += '[';
  for (std::size_t row_idx = 0; row_idx < rows.size(); ++row_idx) {
    if (row_idx > 0) text += ',';
    text += json::write(rows[row_idx]);
  }
  text += ']';
  if (text.size() > UINT_MAX) return fail(profile_store_unavailable());

  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(profile_store_unavailable());
  }
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(text.size())));
  stream.next_in = reinterpret_cast<Bytef*>(text.data());
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const uLong written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return fail(profile_store_unavailable());
  out.resize(written);
  return out;
}

Result<std::vector<JournalRow>> decompress(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > UINT_MAX) return fail(profile_store_unavailable());
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail(profile_store_unavailable());
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string text;
  Bytef buffer[kInflateBuffer];
  int result = Z_OK;
  while (true) {
    stream.next_out = buffer;
    stream.avail_out = sizeof(buffer);
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    text.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - stream.avail_out);
    if (result == Z_STREAM_END) break;
    // No chunk this store writes comes near the journal's whole size cap; a
    // stream that inflates past it is not one of ours (a size bomb).
    if (text.size() > kMaxInflatedChunk) {
      result = Z_DATA_ERROR;
      break;
    }
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  // A stream cut short, corrupt, or followed by other bytes.
  if (!whole) return fail(profile_store_unavailable());
  auto rows = json::read_text<std::vector<JournalRow>>(text);
  if (!rows) return fail(profile_store_unavailable());
  return std::move(rows).value();
}

Result<std::optional<JournalEntry>> load_entry(sqlite::Connection& connection, std::string_view entry_id,
                                               const std::optional<std::string>& target) {
  auto statement = connection.prepare(kEntrySelectById);
  if (!statement || !statement->bind(1, entry_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<JournalEntry>();
  return std::optional<JournalEntry>(read_entry(*statement, target));
}

Result<std::string> profile_of(sqlite::Connection& connection, std::string_view entry_id) {
  auto statement = connection.prepare("SELECT profile_id FROM write_journal_entries WHERE id = ?1");
  if (!statement || !statement->bind(1, entry_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(entry_gone());
  return std::string(statement->column_text_view(0));
}

Result<JournalMeta> load_meta(sqlite::Connection& connection, std::string_view entry_id) {
  auto statement = connection.prepare("SELECT columns FROM write_journal_entries WHERE id = ?1");
  if (!statement || !statement->bind(1, entry_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(entry_gone());
  return read_journal_meta(statement->column_text_view(0));
}

Result<ListedPage> list(sqlite::Connection& connection, std::string_view profile_id,
                        std::optional<std::int64_t> before, std::optional<std::uint32_t> limit,
                        const std::optional<std::string>& target) {
  std::uint32_t page_size = limit.value_or(kDefaultListLimit);
  if (page_size < 1) page_size = 1;
  if (page_size > kMaxListLimit) page_size = kMaxListLimit;
  auto statement = connection.prepare(kEntryPageSelect);
  if (!statement ||
      !statement->bind_all(profile_id, before.value_or(kInt64Max), static_cast<std::int64_t>(page_size) + 1)) {
    return fail(profile_store_unavailable());
  }
  ListedPage page;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    if (page.entries.size() == page_size) {
      page.has_more = true;
      break;
    }
    page.entries.push_back(read_entry(*statement, target));
  }
  return page;
}

Status<> forget_rows(sqlite::Connection& connection, std::string_view entry_id) {
  if (auto dropped = run_bound(connection, "DELETE FROM write_journal_chunks WHERE entry_id = ?1", entry_id);
      !dropped) {
    return dropped;
  }
  return run_bound(connection,
                   "UPDATE write_journal_entries SET bytes = 0, columns = '{}', "
                   "state = CASE WHEN state IN ('committed', 'uncertain', 'partlyReverted') "
                   "THEN 'forgotten' ELSE state END WHERE id = ?1",
                   entry_id);
}

Result<std::uint64_t> prune_counted(sqlite::Connection& connection, std::int64_t now,
                                    std::optional<std::uint64_t> known_total, std::uint64_t cap,
                                    PruneCounts* counts) {
  PruneCounts local_counts;
  PruneCounts& tally = counts != nullptr ? *counts : local_counts;
  tally = {};
  const std::int64_t cutoff =
      now < std::numeric_limits<std::int64_t>::min() + kRetentionMs ? std::numeric_limits<std::int64_t>::min()
                                                                     : now - kRetentionMs;
  auto scope = WriteScope::begin(connection);
  if (!scope) return fail(std::move(scope).error());

  std::optional<std::uint64_t> total = known_total;
  if (total) {
    auto statement = connection.prepare("SELECT COALESCE(SUM(bytes), 0) FROM write_journal_entries WHERE id IN (" ORVANE_JOURNAL_EXPIRED ")");
    if (!statement || !statement->bind(1, cutoff)) return fail(profile_store_unavailable());
    auto row = statement->step();
    if (!row || !*row) return fail(profile_store_unavailable());
    const std::int64_t expired_bytes = statement->column_int64(0);
    if (expired_bytes > 0) {
      *total = *total > static_cast<std::uint64_t>(expired_bytes) ? *total - static_cast<std::uint64_t>(expired_bytes) : 0;
    }
  }
  if (auto dropped = run_bound(connection, "DELETE FROM write_journal_chunks WHERE entry_id IN (" ORVANE_JOURNAL_EXPIRED ")", cutoff);
      !dropped) {
    return fail(std::move(dropped).error());
  }
  if (auto deleted = run_bound(connection, "DELETE FROM write_journal_entries WHERE id IN (" ORVANE_JOURNAL_EXPIRED ")", cutoff);
      !deleted) {
    return fail(std::move(deleted).error());
  }
  tally.entries_removed = non_negative(connection.changes());

  if (!total) {
    auto sum = connection.query_int64("SELECT COALESCE(SUM(bytes), 0) FROM write_journal_entries");
    if (!sum) return fail(profile_store_unavailable());
    total = non_negative(*sum);
  }
  if (*total > cap) {
    std::vector<std::pair<std::string, std::int64_t>> kept;
    {
      auto statement =
          connection.prepare("SELECT id, bytes FROM write_journal_entries WHERE bytes > 0 ORDER BY started_at, id");
      if (!statement) return fail(profile_store_unavailable());
      while (true) {
        auto row = statement->step();
        if (!row) return fail(profile_store_unavailable());
        if (!*row) break;
        kept.emplace_back(std::string(statement->column_text_view(0)), statement->column_int64(1));
      }
    }
    for (const auto& [entry_id, entry_bytes] : kept) {
      if (*total <= cap) break;
      if (auto forgotten = forget_rows(connection, entry_id); !forgotten) return fail(std::move(forgotten).error());
      ++tally.entries_forgotten;
      if (entry_bytes > 0) {
        const auto size = static_cast<std::uint64_t>(entry_bytes);
        *total = *total > size ? *total - size : 0;
      }
    }
  }
  if (auto committed = scope->commit(); !committed) return fail(std::move(committed).error());
  return *total;
}

Status<> settle_transaction(sqlite::Connection& connection, std::string_view profile_id, std::string_view editor_id,
                            const std::optional<std::string>& session_generation, SettleOutcome outcome) {
  return settle(connection, profile_id, std::string(editor_id), session_generation, outcome, false);
}

Status<> settle_orphans(sqlite::Connection& connection, std::string_view profile_id, const LiveSessions& live) {
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> sessions;
  {
    auto statement = connection.prepare(
        "SELECT DISTINCT editor_id, session_generation FROM write_journal_entries "
        "WHERE profile_id = ?1 AND state = 'pending'");
    if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      sessions.emplace_back(statement->column_text(0), statement->column_text(1));
    }
  }
  for (const auto& [editor_id, generation] : sessions) {
    if (editor_id && generation && live.contains({*editor_id, *generation})) continue;
    if (auto settled = settle(connection, profile_id, editor_id, generation, SettleOutcome::unknown, true);
        !settled) {
      return settled;
    }
  }
  return ok();
}

contracts::JournalTableInfo table_info(const JournalTable& table) {
  contracts::JournalTableInfo info;
  info.schema = table.schema;
  info.table = table.table;
  info.columns.reserve(table.columns.size());
  for (const JournalColumn& column : table.columns) {
    info.columns.push_back({column.name, column.type_name, column.generated});
  }
  for (std::uint64_t column_idx : table.key) {
    info.key_columns.push_back(column_idx <= std::numeric_limits<std::uint32_t>::max()
                                   ? static_cast<std::uint32_t>(column_idx)
                                   : 0);
  }
  return info;
}

void JournalBytes::remember(sqlite::Connection& connection, std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  if (!total) {
    known_.reset();
    return;
  }
  known_ = KnownBytes{connection.handle(), sqlite3_total_changes64(connection.handle()), *total};
}

std::optional<std::uint64_t> JournalBytes::known(sqlite::Connection& connection) {
  std::lock_guard lock(mutex_);
  if (!known_ || known_->connection != connection.handle()) return std::nullopt;
  if (known_->changes != sqlite3_total_changes64(connection.handle())) return std::nullopt;
  return known_->bytes;
}

}  // namespace orvane::write_journal::store
