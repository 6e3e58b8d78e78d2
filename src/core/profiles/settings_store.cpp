// The application settings row: the whole settings record as one compact JSON
// document in application_settings (id 1, the only row the table allows).
//
// Reading never fails on what the row holds: a missing row or a payload that
// is not JSON gives the defaults (the bad payload stays until the next save
// replaces it), and JSON goes through the tolerant reader, which fixes each
// bad member on its own. A key repeated in the stored text is valid JSON:
// its last value counts, rather than the whole document being refused and
// then overwritten by the next save. Only a store that cannot be reached is
// an error.
//
// Saving keeps what this version does not read: the members of the stored
// document that no setting reads (another version's settings) are written
// again after the record's own keys, read and replaced under one hold of the
// store lock. A reset drops them (StoredSettingsExtras::drop).
#include <cstdint>
#include <exception>
#include <string>

#include "contracts/settings.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store.hpp"

namespace orvane::profiles {

using contracts::settings::OrvaneSettings;

Result<OrvaneSettings> ProfileStore::load_settings() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("SELECT payload_json FROM application_settings WHERE id = 1");
  if (!statement) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return OrvaneSettings::defaults();
  auto parsed = json::parse(statement->column_text_view(0), json::RepeatedKeys::last_wins);
  if (!parsed) return OrvaneSettings::defaults();
  return OrvaneSettings::from_value(*parsed);
}

Result<OrvaneSettings> ProfileStore::save_settings(const OrvaneSettings& settings, StoredSettingsExtras extras) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  json::Value unread = json::Value::object();
  if (extras == StoredSettingsExtras::keep) {
    auto current = guard->connection().prepare("SELECT payload_json FROM application_settings WHERE id = 1");
    if (!current) return fail(profile_store_unavailable());
    auto row = current->step();
    if (!row) return fail(profile_store_unavailable());
    if (*row && current->column_type(0) == sqlite::ColumnType::text) {
      auto parsed = json::parse(current->column_text_view(0), json::RepeatedKeys::last_wins);
      if (parsed) unread = contracts::settings::unread_members(*parsed);
    }
  }
  std::string payload;
  try {
    payload = contracts::settings::write_keeping(settings, unread);
  } catch (const std::exception&) {
    // Only running out of memory gets here.
    return fail(profile_store_unavailable());
  }
  auto statement = guard->connection().prepare(
      "INSERT INTO application_settings(id, version, payload_json) VALUES (1, ?1, ?2) "
      "ON CONFLICT(id) DO UPDATE SET version = excluded.version, payload_json = excluded.payload_json, "
      "updated_at = CURRENT_TIMESTAMP");
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(static_cast<std::int64_t>(settings.version), payload)) {
    return fail(profile_store_unavailable());
  }
  if (!statement->run()) return fail(profile_store_unavailable());
  return settings;
}

}  // namespace orvane::profiles
