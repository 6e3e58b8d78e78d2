// Saved personas: migration, draft check and row reading.
#include "core/view_as/persona.hpp"

#include <algorithm>

#include "core/profiles/store_script.hpp"
#include "core/text/unicode.hpp"

namespace orvane::view_as::persona {
namespace {

constexpr std::string_view kMigration = R"sql(
CREATE TABLE IF NOT EXISTS role_personas (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  preset TEXT,
  settings TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  last_used_at INTEGER,
  UNIQUE (profile_id, name)
);
CREATE INDEX IF NOT EXISTS role_personas_by_profile ON role_personas(profile_id);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (31);
)sql";

CommandError invalid(std::string_view message) {
  return {CommandErrorCode::invalid_application_metadata, std::string(message)};
}


bool is_text(const sqlite::Statement& row, int column) {
  return row.column_type(column) == sqlite::ColumnType::text;
}

}  // namespace

Status<> migrate(sqlite::Connection& connection) {
  return profiles::run_store_script(connection, kMigration);
}

Status<> validate_draft(const ViewAsPersonaDraft& draft) {
  const std::string_view name = text::trim_unicode_space(draft.name);
  if (name.empty()) return fail(invalid("A persona needs a name."));
  if (text::count_code_points(name) > 120) return fail(invalid("This persona's name is too long."));
  if (text::trim_unicode_space(draft.profile_id).empty()) return fail(invalid("A persona needs a connection."));
  if (draft.preset && *draft.preset != "supabase") return fail(invalid("This persona preset is unknown."));
  static const std::vector<PersonaSetting> kNone;
  return validate_persona(draft.role, draft.settings ? *draft.settings : kNone);
}

Result<ViewAsPersonaRecord> read_record(const sqlite::Statement& row) {
  for (int column : {0, 1, 2, 3, 5}) {
    if (!is_text(row, column)) return fail(profile_store_unavailable());
  }
  if (!row.column_is_null(4) && !is_text(row, 4)) return fail(profile_store_unavailable());
  if (row.column_type(6) != sqlite::ColumnType::integer) return fail(profile_store_unavailable());
  if (!row.column_is_null(7) && row.column_type(7) != sqlite::ColumnType::integer) {
    return fail(profile_store_unavailable());
  }
  ViewAsPersonaRecord record;
  record.id = std::string(row.column_text_view(0));
  record.profile_id = std::string(row.column_text_view(1));
  record.name = std::string(row.column_text_view(2));
  record.role = std::string(row.column_text_view(3));
  record.preset = row.column_text(4);
  if (auto settings = json::read_text<std::vector<PersonaSetting>>(row.column_text_view(5))) {
    record.settings = std::move(*settings);
  }
  record.created_at = row.column_int64(6);
  if (!row.column_is_null(7)) record.last_used_at = row.column_int64(7);
  return record;
}

Result<std::optional<ViewAsPersonaRecord>> load(sqlite::Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT " + std::string(kColumns) + " FROM role_personas WHERE id = ?1");
  if (!statement || !statement->bind_all(id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<ViewAsPersonaRecord>();
  auto record = read_record(*statement);
  if (!record) return fail(std::move(record).error());
  return std::optional<ViewAsPersonaRecord>(std::move(*record));
}

}  // namespace orvane::view_as::persona

namespace orvane::json {

bool Codec<view_as::PersonaSetting>::read(const Value& value, view_as::PersonaSetting& out, std::string& error) {
  const auto* array = value.get_ptr<const Value::array_t*>();
  if (array == nullptr) {
    error = detail::invalid_type(value, "a tuple of size 2");
    return false;
  }
  if (array->size() != 2) {
    error = detail::invalid_length(array->size(), "a tuple of size 2");
    return false;
  }
  return Codec<std::string>::read((*array)[0], out.name, error) &&
         Codec<std::string>::read((*array)[1], out.value, error);
}

Value Codec<view_as::PersonaSetting>::write(const view_as::PersonaSetting& value) {
  return Value::array({value.name, value.value});
}

void Codec<view_as::PersonaSetting>::write_text(std::string& out, const view_as::PersonaSetting& value) {
  out.push_back('[');
  Codec<std::string>::write_text(out, value.name);
  out.push_back(',');
  Codec<std::string>::write_text(out, value.value);
  out.push_back(']');
}

}  // namespace orvane::json
