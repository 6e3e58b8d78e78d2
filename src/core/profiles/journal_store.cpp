// The write journal's record methods of the store: appending a captured
// write, reading entries, pages of entries and pages of an entry's rows,
// keeping the journal within its limits and forgetting kept rows.
#include <algorithm>
#include <limits>

#include "contracts/write_journal.hpp"
#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/uuid.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/write_journal/model.hpp"
#include "core/write_journal/store.hpp"

namespace orvane::profiles {
namespace {

namespace store = write_journal::store;
using store::target_key;
using contracts::JournalEntry;
using write_journal::CapturedEntry;
using write_journal::JournalRow;

constexpr std::uint64_t kMaxRowsWindow = 1000;

std::int64_t capped(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t fit_u32(std::uint64_t value) {
  return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0;
}

// The profile's target key; none when the profile is gone or the lookup
// fails (entries then read as blocked, never as revertable).

struct Appended {
  JournalEntry entry;
  std::uint64_t total = 0;
};

Result<Appended> append_locked(sqlite::Connection& connection, const CapturedEntry& captured,
                               const std::string& target, std::optional<std::uint64_t> known_total) {
  const std::int64_t now = write_journal::now_ms();
  auto id = new_uuid_v4();
  if (!id) return fail(profile_store_unavailable());

  std::vector<std::vector<std::uint8_t>> chunks;
  std::uint64_t entry_bytes = 0;
  const std::span<const JournalRow> rows(captured.rows);
  for (std::size_t first = 0; first < rows.size(); first += store::kChunkRows) {
    auto chunk = store::compress(rows.subspan(first, std::min(store::kChunkRows, rows.size() - first)));
    if (!chunk) return fail(std::move(chunk).error());
    entry_bytes = saturating_add(entry_bytes, chunk->size());
    chunks.push_back(std::move(*chunk));
  }

  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  const std::string flags = json::write(captured.flags);
  const std::string meta = json::write(captured.meta);
  {
    auto insert = connection.prepare(
        "INSERT INTO write_journal_entries("
        "id, profile_id, target, source, run_id, statement_index, editor_id, "
        "session_generation, schema_name, table_name, sql_text, started_at, "
        "inserted, updated, deleted, state, reason, flags, columns, reverts, "
        "row_count, bytes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "?17, ?18, ?19, ?20, ?21, ?22)");
    if (!insert) return fail(profile_store_unavailable());
    std::optional<std::int64_t> statement_index;
    if (captured.statement_index) statement_index = *captured.statement_index;
    if (!insert->bind_all(*id, captured.profile_id, target, contracts::journal_source_text(captured.source),
                          captured.run_id, statement_index, captured.editor_id, captured.session_generation,
                          captured.schema_name, captured.table_name, captured.sql_text, captured.started_at,
                          capped(captured.counts.inserted), capped(captured.counts.updated),
                          capped(captured.counts.deleted), contracts::journal_state_text(captured.state),
                          captured.reason, flags, meta, captured.reverts, capped(captured.rows.size()),
                          capped(entry_bytes)) ||
        !insert->run()) {
      return fail(profile_store_unavailable());
    }
  }
  if (!chunks.empty()) {
    auto insert = connection.prepare("INSERT INTO write_journal_chunks(entry_id, seq, rows) VALUES (?1, ?2, ?3)");
    if (!insert) return fail(profile_store_unavailable());
    for (std::size_t seq = 0; seq < chunks.size(); ++seq) {
      if (!insert->reset() ||
          !insert->bind_all(*id, static_cast<std::int64_t>(seq), std::span<const std::uint8_t>(chunks[seq])) ||
          !insert->run()) {
        return fail(profile_store_unavailable());
      }
    }
  }
  std::optional<std::uint64_t> total_before_prune;
  if (known_total) total_before_prune = saturating_add(*known_total, entry_bytes);
  auto total = store::prune_counted(connection, now, total_before_prune);
  if (!total) return fail(std::move(total).error());
  if (!transaction->commit()) return fail(profile_store_unavailable());

  auto stored = store::load_entry(connection, *id, target);
  if (!stored) return fail(std::move(stored).error());
  if (!*stored) return fail(store::entry_gone());
  return Appended{std::move(**stored), *total};
}

contracts::JournalRowView row_view(const JournalRow& row) {
  contracts::JournalRowView view;
  view.table = fit_u32(row.table);
  view.op = row.op;
  for (const auto& value : row.key) view.key.push_back(write_journal::display(value));
  if (row.before) {
    view.before.emplace();
    for (const auto& value : *row.before) view.before->push_back(write_journal::display(value));
  }
  for (const auto& cell : row.after) view.after.push_back({fit_u32(cell.column), write_journal::display(cell.value)});
  return view;
}

}  // namespace

store::JournalBytes& ProfileStore::journal_bytes() {
  if (!journal_bytes_) journal_bytes_ = std::make_shared<store::JournalBytes>();
  return *journal_bytes_;
}

Result<JournalEntry> ProfileStore::journal_append(const CapturedEntry& entry) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto target = catalog_snapshots::current_target(connection, entry.profile_id);
  if (!target || !*target) return fail(store::entry_gone());
  store::JournalBytes& cache = journal_bytes();
  const std::optional<std::uint64_t> known = cache.known(connection);
  auto appended = append_locked(connection, entry, (*target)->key, known);
  if (!appended) {
    cache.remember(connection, std::nullopt);
    return fail(std::move(appended).error());
  }
  cache.remember(connection, appended->total);
  return std::move(appended->entry);
}

Result<store::LoadedEntry> ProfileStore::journal_load(std::string_view entry_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto profile_id = store::profile_of(connection, entry_id);
  if (!profile_id) return fail(std::move(profile_id).error());
  auto entry = store::load_entry(connection, entry_id, target_key(connection, *profile_id));
  if (!entry) return fail(std::move(entry).error());
  if (!*entry) return fail(store::entry_gone());
  auto meta = store::load_meta(connection, entry_id);
  if (!meta) return fail(std::move(meta).error());
  store::LoadedEntry loaded{std::move(**entry), std::move(*meta), {}};
  auto chunks = connection.prepare("SELECT rows FROM write_journal_chunks WHERE entry_id = ?1 ORDER BY seq");
  if (!chunks || !chunks->bind(1, entry_id)) return fail(profile_store_unavailable());
  while (true) {
    auto row = chunks->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    auto images = store::decompress(chunks->column_blob(0));
    if (!images) return fail(std::move(images).error());
    std::move(images->begin(), images->end(), std::back_inserter(loaded.rows));
  }
  return loaded;
}

Result<JournalEntry> ProfileStore::journal_entry(std::string_view entry_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto profile_id = store::profile_of(connection, entry_id);
  if (!profile_id) return fail(std::move(profile_id).error());
  auto entry = store::load_entry(connection, entry_id, target_key(connection, *profile_id));
  if (!entry) return fail(std::move(entry).error());
  if (!*entry) return fail(store::entry_gone());
  return std::move(**entry);
}

Result<contracts::JournalRowsPage> ProfileStore::journal_rows(std::string_view entry_id, std::uint64_t offset,
                                                              std::uint64_t limit) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto meta = store::load_meta(connection, entry_id);
  if (!meta) return fail(std::move(meta).error());

  contracts::JournalRowsPage page;
  page.offset = offset;
  {
    auto count = connection.prepare("SELECT row_count FROM write_journal_entries WHERE id = ?1");
    if (!count || !count->bind(1, entry_id)) return fail(profile_store_unavailable());
    auto row = count->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return fail(store::entry_gone());
    const std::int64_t row_count = count->column_int64(0);
    page.total = row_count < 0 ? 0 : static_cast<std::uint64_t>(row_count);
  }
  for (const auto& table : meta->tables) page.tables.push_back(store::table_info(table));

  const std::uint64_t window = std::clamp<std::uint64_t>(limit, 1, kMaxRowsWindow);
  const std::uint64_t end = saturating_add(offset, window);
  const std::uint64_t first_seq = offset / store::kChunkRows;
  const std::uint64_t last_seq = (end - 1) / store::kChunkRows;
  auto chunks = connection.prepare(
      "SELECT seq, rows FROM write_journal_chunks WHERE entry_id = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq");
  if (!chunks || !chunks->bind_all(entry_id, static_cast<std::int64_t>(first_seq),
                                   static_cast<std::int64_t>(last_seq))) {
    return fail(profile_store_unavailable());
  }
  while (true) {
    auto row = chunks->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    const std::int64_t seq = chunks->column_int64(0);
    auto images = store::decompress(chunks->column_blob(1));
    if (!images) return fail(std::move(images).error());
    const std::uint64_t base = (seq < 0 ? 0 : static_cast<std::uint64_t>(seq)) * store::kChunkRows;
    for (std::size_t image_idx = 0; image_idx < images->size(); ++image_idx) {
      const std::uint64_t row_number = saturating_add(base, image_idx);
      if (row_number >= offset && row_number < end) page.rows.push_back(row_view((*images)[image_idx]));
    }
  }
  return page;
}

Result<contracts::JournalPage> ProfileStore::journal_list(
    std::string_view profile_id, std::optional<std::int64_t> before, std::optional<std::uint32_t> limit,
    const std::set<std::pair<std::string, std::string>>& live_sessions) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  if (auto settled = store::settle_orphans(connection, profile_id, live_sessions); !settled) {
    return fail(std::move(settled).error());
  }
  if (auto pruned = store::prune_counted(connection, write_journal::now_ms(), std::nullopt); !pruned) {
    return fail(std::move(pruned).error());
  }
  auto listed = store::list(connection, profile_id, before, limit, target_key(connection, profile_id));
  if (!listed) return fail(std::move(listed).error());
  contracts::JournalPage page;
  page.entries = std::move(listed->entries);
  page.has_more = listed->has_more;
  page.retention_hours = store::kRetentionHours;
  return page;
}

Status<> ProfileStore::journal_prune() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto pruned = store::prune_counted(guard->connection(), write_journal::now_ms(), std::nullopt);
  if (!pruned) return fail(std::move(pruned).error());
  return ok();
}

Result<std::vector<contracts::JournalKept>> ProfileStore::journal_kept() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "SELECT profile_id, COUNT(*), COALESCE(SUM(row_count), 0), COALESCE(SUM(bytes), 0) "
      "FROM write_journal_entries WHERE bytes > 0 GROUP BY profile_id ORDER BY profile_id ASC");
  if (!statement) return fail(profile_store_unavailable());
  std::vector<contracts::JournalKept> kept;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    auto non_negative = [&](int column) {
      const std::int64_t value = statement->column_int64(column);
      return value < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(value);
    };
    kept.push_back({std::string(statement->column_text_view(0)), non_negative(1), non_negative(2), non_negative(3)});
  }
  return kept;
}

Status<> ProfileStore::journal_forget(std::string_view entry_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  if (auto profile_id = store::profile_of(connection, entry_id); !profile_id) return fail(std::move(profile_id).error());
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (auto forgotten = store::forget_rows(connection, entry_id); !forgotten) return forgotten;
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Result<std::uint64_t> ProfileStore::journal_forget_kept(const std::optional<std::string>& profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  std::vector<std::string> ids;
  {
    auto statement = connection.prepare(
        "SELECT id FROM write_journal_entries WHERE bytes > 0 AND (?1 IS NULL OR profile_id = ?1)");
    if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      ids.emplace_back(statement->column_text_view(0));
    }
  }
  for (const std::string& entry_id : ids) {
    if (auto forgotten = store::forget_rows(connection, entry_id); !forgotten) return fail(std::move(forgotten).error());
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return static_cast<std::uint64_t>(ids.size());
}

}  // namespace orvane::profiles
