// The application settings row: the whole settings record as one compact JSON
// document in application_settings (id 1, the only row the table allows).
//
// Reading never fails on what the row holds: a missing row or a payload that
// is not JSON gives the defaults (the bad payload stays until the next save
// replaces it), and JSON goes through the tolerant reader, which fixes each
// bad member on its own. Only a store that cannot be reached is an error.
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
  auto parsed = json::parse(statement->column_text_view(0));
  if (!parsed) return OrvaneSettings::defaults();
  return OrvaneSettings::from_value(*parsed);
}

Result<OrvaneSettings> ProfileStore::save_settings(const OrvaneSettings& settings) {
  std::string payload;
  try {
    payload = json::write(settings);
  } catch (const std::exception&) {
    // Only running out of memory gets here.
    return fail(profile_store_unavailable());
  }
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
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
