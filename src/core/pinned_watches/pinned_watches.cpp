// Pinned-watch records: checks, stored forms, row mapping, the migration and
// the log bounds.
#include "core/pinned_watches/pinned_watches.hpp"

#include <algorithm>
#include <limits>

#include "core/profiles/store_script.hpp"
#include "core/text/unicode.hpp"

namespace orvane::pinned_watches {
namespace {

constexpr std::string_view kMigration = R"sql(
CREATE TABLE IF NOT EXISTS pinned_watches (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  schema_name TEXT NOT NULL,
  table_name TEXT NOT NULL,
  name TEXT NOT NULL,
  rule_json TEXT NOT NULL,
  interval_seconds INTEGER NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS pinned_watches_by_profile ON pinned_watches(profile_id);
CREATE TABLE IF NOT EXISTS watch_log (
  watch_id TEXT NOT NULL REFERENCES pinned_watches(id) ON DELETE CASCADE,
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  op TEXT NOT NULL CHECK (op IN ('insert', 'update', 'delete')),
  key_json TEXT NOT NULL,
  changes_json TEXT,
  row_json TEXT
);
CREATE INDEX IF NOT EXISTS watch_log_by_watch ON watch_log(watch_id, at);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (28);
)sql";

CommandError invalid(std::string_view message) {
  return {CommandErrorCode::invalid_application_metadata, std::string(message)};
}


bool is_blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }

bool is_operation(std::string_view op) { return op == "insert" || op == "update" || op == "delete"; }

std::string text_column(const sqlite::Statement& row, int column) { return std::string(row.column_text_view(column)); }

}  // namespace

Status<> migrate(sqlite::Connection& connection) {
  return profiles::run_store_script(connection, kMigration);
}

Result<PinnedWatchRule> validated_rule(const PinnedWatchRule& rule) {
  if (rule.ops.empty()) return fail(invalid("A pinned watch needs at least one of insert, update or delete."));
  PinnedWatchRule result;
  for (const std::string& op : rule.ops) {
    if (!is_operation(op)) return fail(invalid("A pinned watch can only watch inserts, updates and deletes."));
    if (std::find(result.ops.begin(), result.ops.end(), op) == result.ops.end()) result.ops.push_back(op);
  }
  if (rule.column.has_value() != rule.to.has_value() || (rule.column && is_blank(*rule.column))) {
    return fail(invalid("A pinned watch's column and value are set together."));
  }
  if (rule.column && text::count_code_points(*rule.column) > 1024) return fail(invalid("This column name is too long."));
  result.column = rule.column;
  result.to = rule.to;
  if (rule.filter && !is_blank(*rule.filter)) {
    if (text::count_code_points(*rule.filter) > 4000) return fail(invalid("This pinned watch's filter is too long."));
    result.filter = rule.filter;
  }
  return result;
}

Result<PinnedWatchRule> validate_draft(const PinnedWatchDraft& draft) {
  const std::string_view name = text::trim_unicode_space(draft.name);
  if (name.empty()) return fail(invalid("A pinned watch needs a name."));
  if (text::count_code_points(name) > 200) return fail(invalid("This pinned watch's name is too long."));
  if (is_blank(draft.profile_id)) return fail(invalid("A pinned watch needs a connection."));
  if (is_blank(draft.table_name)) return fail(invalid("A pinned watch needs a table."));
  if (text::count_code_points(draft.table_name) > 1024 || text::count_code_points(draft.schema_name) > 1024) {
    return fail(invalid("This table name is too long."));
  }
  if (draft.interval_seconds < 30) return fail(invalid("A pinned watch checks every 30 seconds at the most."));
  if (draft.interval_seconds > 86'400) return fail(invalid("A pinned watch checks at least once a day."));
  return validated_rule(draft.rule);
}

Result<StoredEntry> stored_entry(const WatchLogEntry& entry) {
  if (is_blank(entry.watch_id)) return fail(invalid("A watch log entry needs its watch."));
  if (!is_operation(entry.op)) return fail(invalid("A watch log entry is an insert, an update or a delete."));
  if (entry.key_columns.size() != entry.key_values.size()) {
    return fail(invalid("A watch log entry needs one key value per key column."));
  }
  StoredEntry stored;
  stored.key_json = json::write(StoredKey{entry.key_columns, entry.key_values});
  if (entry.changes) stored.changes_json = json::write(*entry.changes);
  if (entry.row) stored.row_json = json::write(*entry.row);
  return stored;
}

PinnedWatch read_watch(const sqlite::Statement& row) {
  PinnedWatch watch;
  watch.id = text_column(row, 0);
  watch.profile_id = text_column(row, 1);
  watch.schema_name = text_column(row, 2);
  watch.table_name = text_column(row, 3);
  watch.name = text_column(row, 4);
  if (auto rule = json::read_text<PinnedWatchRule>(row.column_text_view(5))) watch.rule = std::move(*rule);
  const std::int64_t interval = row.column_int64(6);
  watch.interval_seconds = interval >= 0 && interval <= std::numeric_limits<std::uint32_t>::max()
                               ? static_cast<std::uint32_t>(interval)
                               : 30;
  watch.enabled = row.column_int64(7) != 0;
  watch.created_at = row.column_int64(8);
  watch.updated_at = row.column_int64(9);
  return watch;
}

WatchLogEntry read_entry(const sqlite::Statement& row) {
  WatchLogEntry entry;
  entry.watch_id = text_column(row, 0);
  entry.at = row.column_int64(1);
  entry.op = text_column(row, 2);
  if (auto key = json::read_text<StoredKey>(row.column_text_view(3))) {
    entry.key_columns = std::move(key->columns);
    entry.key_values = std::move(key->values);
  }
  if (!row.column_is_null(4)) {
    if (auto changes = json::read_text<std::map<std::string, ChangedValues>>(row.column_text_view(4))) {
      entry.changes = std::move(*changes);
    }
  }
  if (!row.column_is_null(5)) {
    if (auto values = json::read_text<std::map<std::string, std::optional<std::string>>>(row.column_text_view(5))) {
      entry.row = std::move(*values);
    }
  }
  return entry;
}

Result<std::optional<PinnedWatch>> load_watch(sqlite::Connection& connection, std::string_view watch_id) {
  auto statement =
      connection.prepare("SELECT " + std::string(kWatchColumns) + " FROM pinned_watches WHERE id = ?1");
  if (!statement || !statement->bind_all(watch_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<PinnedWatch>();
  return std::optional<PinnedWatch>(read_watch(*statement));
}

Status<> prune(sqlite::Connection& connection, std::string_view watch_id, std::int64_t now_ms) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t cut_off = now_ms < kMin + kLogKeepMillis ? kMin : now_ms - kLogKeepMillis;
  auto old = connection.prepare("DELETE FROM watch_log WHERE watch_id = ?1 AND at < ?2");
  if (!old || !old->bind_all(watch_id, cut_off) || !old->run()) return fail(profile_store_unavailable());
  auto excess = connection.prepare(
      "DELETE FROM watch_log WHERE seq IN (SELECT seq FROM watch_log WHERE watch_id = ?1 "
      "ORDER BY at DESC, seq DESC LIMIT -1 OFFSET ?2)");
  if (!excess || !excess->bind_all(watch_id, kLogKeepEntries) || !excess->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

}  // namespace orvane::pinned_watches

namespace orvane::json {

bool Codec<pinned_watches::ChangedValues>::read(const Value& value, pinned_watches::ChangedValues& out,
                                                std::string& error) {
  const auto* array = value.get_ptr<const Value::array_t*>();
  if (array == nullptr) {
    error = detail::invalid_type(value, "a tuple of size 2");
    return false;
  }
  if (array->size() != 2) {
    error = detail::invalid_length(array->size(), "a tuple of size 2");
    return false;
  }
  return Codec<std::optional<std::string>>::read((*array)[0], out.before, error) &&
         Codec<std::optional<std::string>>::read((*array)[1], out.after, error);
}

Value Codec<pinned_watches::ChangedValues>::write(const pinned_watches::ChangedValues& value) {
  return Value::array({Codec<std::optional<std::string>>::write(value.before),
                       Codec<std::optional<std::string>>::write(value.after)});
}

void Codec<pinned_watches::ChangedValues>::write_text(std::string& out, const pinned_watches::ChangedValues& value) {
  out.push_back('[');
  Codec<std::optional<std::string>>::write_text(out, value.before);
  out.push_back(',');
  Codec<std::optional<std::string>>::write_text(out, value.after);
  out.push_back(']');
}

}  // namespace orvane::json
