// Target keys of profiles and the catalog_snapshots table.
#include "core/catalog_snapshots/catalog_snapshots.hpp"

#include <cstdint>

#include "core/sqlite/transaction.hpp"

namespace orvane::catalog_snapshots {
namespace {

constexpr char kSeparator = '\x1f';

// The columns that say where a profile points, in key order.
constexpr std::string_view kTargetSelect =
    "SELECT database_name, engine, host, port, database_name, username, ssh_host, ssh_port, ssh_username "
    "FROM connection_profiles WHERE id = ?1";
constexpr int kFirstKeyColumn = 1;
constexpr int kKeyColumns = 8;

void append_hex(std::string& out, const std::vector<std::uint8_t>& bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
}

// "<storage class>:<value>", so that a number and its text never give the
// same key.
void append_value(std::string& out, const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::null:
      out += "null:";
      return;
    case sqlite::ColumnType::integer:
      out += "integer:";
      out += std::to_string(row.column_int64(column));
      return;
    case sqlite::ColumnType::real:
      out += "real:";
      out += row.column_text_view(column);
      return;
    case sqlite::ColumnType::text:
      out += "text:";
      out += row.column_text_view(column);
      return;
    case sqlite::ColumnType::blob:
      out += "blob:";
      append_hex(out, row.column_blob(column));
      return;
  }
}

}  // namespace

Result<std::optional<Target>> current_target(sqlite::Connection& connection, std::string_view profile_id) {
  auto statement = connection.prepare(kTargetSelect);
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind(1, profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<Target>();
  Target target;
  if (statement->column_type(0) == sqlite::ColumnType::text) target.database_name = statement->column_text_view(0);
  for (int column = kFirstKeyColumn; column < kFirstKeyColumn + kKeyColumns; ++column) {
    if (column > kFirstKeyColumn) target.key += kSeparator;
    append_value(target.key, *statement, column);
  }
  return std::optional<Target>(std::move(target));
}

Status<> forget_moved(sqlite::Connection& connection, std::string_view profile_id, std::string_view target) {
  auto statement = connection.prepare("DELETE FROM catalog_snapshots WHERE profile_id = ?1 AND target <> ?2");
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(profile_id, target)) return fail(profile_store_unavailable());
  if (!statement->run()) return fail(profile_store_unavailable());
  return ok();
}

Status<> migrate(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  auto created = connection.exec(R"sql(
CREATE TABLE IF NOT EXISTS catalog_snapshots (
  profile_id TEXT PRIMARY KEY REFERENCES connection_profiles(id) ON DELETE CASCADE,
  database_name TEXT NOT NULL,
  target TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  saved_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (21);
)sql");
  if (!created) return fail(profile_store_unavailable());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::catalog_snapshots
