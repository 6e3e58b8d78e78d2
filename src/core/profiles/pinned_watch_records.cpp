// Pinned watches in the local store: saving, listing and deleting watches,
// appending to their change logs (bounded per watch) and reading them back.
#include <set>

#include "core/pinned_watches/pinned_watches.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/unix_clock.hpp"
#include "core/profiles/uuid.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace {

using pinned_watches::PinnedWatch;
using pinned_watches::PinnedWatchDraft;
using pinned_watches::WatchLogEntry;

constexpr std::string_view kWatchGone = "This pinned watch no longer exists.";
constexpr std::size_t kMaxEntriesPerAppend = 10'000;
constexpr std::uint32_t kDefaultReadLimit = 500;
constexpr std::uint32_t kMaxReadLimit = 10'000;

CommandError watch_gone() { return {CommandErrorCode::invalid_application_metadata, std::string(kWatchGone)}; }

}  // namespace

Result<PinnedWatch> ProfileStore::save_pinned_watch(const PinnedWatchDraft& draft) {
  const std::int64_t now = unix_now_millis();
  auto rule = pinned_watches::validate_draft(draft);
  if (!rule) return fail(std::move(rule).error());
  const std::string rule_json = json::write(*rule);
  const std::string name(text::trim_unicode_space(draft.name));

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());

  auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE id = ?1)");
  if (!exists || !exists->bind_all(draft.profile_id)) return fail(profile_store_unavailable());
  auto found = exists->step();
  if (!found || !*found) return fail(profile_store_unavailable());
  if (exists->column_int64(0) == 0) return fail(profile_not_found());

  std::string id;
  const std::int64_t interval = draft.interval_seconds;
  const std::int64_t enabled = draft.enabled ? 1 : 0;
  if (draft.id) {
    id = *draft.id;
    auto update = connection.prepare(
        "UPDATE pinned_watches SET profile_id = ?2, schema_name = ?3, table_name = ?4, name = ?5, rule_json = ?6, "
        "interval_seconds = ?7, enabled = ?8, updated_at = ?9 WHERE id = ?1");
    if (!update ||
        !update->bind_all(id, draft.profile_id, draft.schema_name, draft.table_name, name, rule_json, interval,
                          enabled, now) ||
        !update->run()) {
      return fail(profile_store_unavailable());
    }
    if (connection.changes() == 0) return fail(watch_gone());
  } else {
    auto made = new_uuid_v4();
    if (!made) return fail(profile_store_unavailable());
    id = std::move(*made);
    auto insert = connection.prepare(
        "INSERT INTO pinned_watches (id, profile_id, schema_name, table_name, name, rule_json, interval_seconds, "
        "enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
    if (!insert ||
        !insert->bind_all(id, draft.profile_id, draft.schema_name, draft.table_name, name, rule_json, interval,
                          enabled, now) ||
        !insert->run()) {
      return fail(profile_store_unavailable());
    }
  }

  auto saved = pinned_watches::load_watch(connection, id);
  if (!saved) return fail(std::move(saved).error());
  if (!*saved) return fail(watch_gone());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return std::move(**saved);
}

Result<std::vector<PinnedWatch>> ProfileStore::list_pinned_watches() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("SELECT " + std::string(pinned_watches::kWatchColumns) +
                                               " FROM pinned_watches ORDER BY created_at ASC, id");
  if (!statement) return fail(profile_store_unavailable());
  std::vector<PinnedWatch> watches;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return watches;
    watches.push_back(pinned_watches::read_watch(*statement));
  }
}

Status<> ProfileStore::delete_pinned_watch(std::string_view watch_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  for (std::string_view sql : {"DELETE FROM watch_log WHERE watch_id = ?1", "DELETE FROM pinned_watches WHERE id = ?1"}) {
    auto statement = connection.prepare(sql);
    if (!statement || !statement->bind_all(watch_id) || !statement->run()) return fail(profile_store_unavailable());
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Status<> ProfileStore::append_watch_log(const std::vector<WatchLogEntry>& entries) {
  const std::int64_t now = unix_now_millis();
  if (entries.size() > kMaxEntriesPerAppend) {
    return fail(CommandError(CommandErrorCode::invalid_application_metadata, "Too many watch log entries at once."));
  }
  std::vector<pinned_watches::StoredEntry> stored;
  stored.reserve(entries.size());
  for (const WatchLogEntry& entry : entries) {
    auto converted = pinned_watches::stored_entry(entry);
    if (!converted) return fail(std::move(converted).error());
    stored.push_back(std::move(*converted));
  }
  if (entries.empty()) return ok();

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());

  // Inserted only while the watch exists: entries of a watch deleted
  // meanwhile are dropped.
  auto insert = connection.prepare(
      "INSERT INTO watch_log (watch_id, at, op, key_json, changes_json, row_json) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS(SELECT 1 FROM pinned_watches WHERE id = ?1)");
  if (!insert) return fail(profile_store_unavailable());
  std::set<std::string_view> watch_ids;
  for (std::size_t entry_idx = 0; entry_idx < entries.size(); ++entry_idx) {
    const WatchLogEntry& entry = entries[entry_idx];
    const pinned_watches::StoredEntry& text = stored[entry_idx];
    if (!insert->reset() ||
        !insert->bind_all(entry.watch_id, entry.at, entry.op, text.key_json, text.changes_json, text.row_json) ||
        !insert->run()) {
      return fail(profile_store_unavailable());
    }
    watch_ids.insert(entry.watch_id);
  }
  for (std::string_view watch_id : watch_ids) {
    auto pruned = pinned_watches::prune(connection, watch_id, now);
    if (!pruned) return pruned;
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Result<std::vector<WatchLogEntry>> ProfileStore::read_watch_log(std::string_view watch_id,
                                                                std::optional<std::int64_t> since,
                                                                std::optional<std::uint32_t> limit) {
  const std::int64_t now = unix_now_millis();
  // now is never negative, so the subtraction cannot overflow.
  std::int64_t lower = now - pinned_watches::kLogKeepMillis;
  if (since && *since > lower) lower = *since;
  const std::int64_t rows = std::min(limit.value_or(kDefaultReadLimit), kMaxReadLimit);

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "SELECT watch_id, at, op, key_json, changes_json, row_json FROM watch_log WHERE watch_id = ?1 AND at >= ?2 "
      "ORDER BY at DESC, seq DESC LIMIT ?3");
  if (!statement || !statement->bind_all(watch_id, lower, rows)) return fail(profile_store_unavailable());
  std::vector<WatchLogEntry> entries;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return entries;
    entries.push_back(pinned_watches::read_entry(*statement));
  }
}

}  // namespace orvane::profiles
