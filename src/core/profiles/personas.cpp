// View-as personas in the local store: save (with the per-profile name and
// count rules), list, touch and delete.
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/unix_clock.hpp"
#include "core/profiles/uuid.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"
#include "core/view_as/persona.hpp"

namespace orvane::profiles {
namespace {

using view_as::ViewAsPersonaDraft;
using view_as::ViewAsPersonaRecord;

CommandError invalid(std::string_view message) {
  return {CommandErrorCode::invalid_application_metadata, std::string(message)};
}

CommandError persona_gone() { return invalid("This persona no longer exists."); }

// The single integer of a one-row query with its parameters bound.
template <class... Args>
Result<std::int64_t> query_count(sqlite::Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(args...)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  return statement->column_int64(0);
}

}  // namespace

Result<ViewAsPersonaRecord> ProfileStore::save_view_as_persona(const ViewAsPersonaDraft& draft) {
  const std::int64_t now = unix_now_millis();
  auto checked = view_as::persona::validate_draft(draft);
  if (!checked) return fail(std::move(checked).error());
  const std::string name(text::trim_unicode_space(draft.name));
  const std::string settings = draft.settings ? json::write(*draft.settings) : std::string("[]");
  const std::optional<std::string> preset = draft.preset;

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());

  auto profile = query_count(connection, "SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE id = ?1)",
                             draft.profile_id);
  if (!profile) return fail(std::move(profile).error());
  if (*profile == 0) return fail(profile_not_found());

  auto clash = query_count(connection,
                           "SELECT EXISTS(SELECT 1 FROM role_personas\n"
                           "  WHERE profile_id = ?1 AND name = ?2 AND id IS NOT ?3)",
                           draft.profile_id, name, draft.id);
  if (!clash) return fail(std::move(clash).error());
  if (*clash != 0) return fail(invalid("This connection already has a persona with this name."));

  std::string id;
  if (!draft.id) {
    auto count = query_count(connection, "SELECT count(*) FROM role_personas WHERE profile_id = ?1", draft.profile_id);
    if (!count) return fail(std::move(count).error());
    if (*count >= static_cast<std::int64_t>(view_as::persona::kMaxPersonasPerProfile)) {
      return fail(invalid("A connection keeps at most 50 personas."));
    }
    auto made = new_uuid_v4();
    if (!made) return fail(profile_store_unavailable());
    id = std::move(*made);
    auto insert = connection.prepare(
        "INSERT INTO role_personas(id, profile_id, name, role, preset, settings, created_at)\n"
        "  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert || !insert->bind_all(id, draft.profile_id, name, draft.role, preset, settings, now) ||
        !insert->run()) {
      return fail(profile_store_unavailable());
    }
  } else {
    id = *draft.id;
    auto update = connection.prepare(
        "UPDATE role_personas SET name = ?3, role = ?4, preset = ?5, settings = ?6\n"
        "  WHERE id = ?1 AND profile_id = ?2");
    if (!update || !update->bind_all(id, draft.profile_id, name, draft.role, preset, settings) || !update->run()) {
      return fail(profile_store_unavailable());
    }
    if (connection.changes() == 0) return fail(persona_gone());
  }

  auto saved = view_as::persona::load(connection, id);
  if (!saved) return fail(std::move(saved).error());
  if (!*saved) return fail(persona_gone());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return std::move(**saved);
}

Result<std::vector<ViewAsPersonaRecord>> ProfileStore::list_view_as_personas(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("SELECT " + std::string(view_as::persona::kColumns) +
                                               " FROM role_personas WHERE profile_id = ?1 "
                                               "ORDER BY name COLLATE NOCASE, id");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  std::vector<ViewAsPersonaRecord> personas;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return personas;
    auto record = view_as::persona::read_record(*statement);
    if (!record) return fail(std::move(record).error());
    personas.push_back(std::move(*record));
  }
}

Status<> ProfileStore::touch_view_as_persona(std::string_view persona_id) {
  const std::int64_t now = unix_now_millis();
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("UPDATE role_personas SET last_used_at = ?2 WHERE id = ?1");
  if (!statement || !statement->bind_all(persona_id, now) || !statement->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Status<> ProfileStore::delete_view_as_persona(std::string_view persona_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM role_personas WHERE id = ?1");
  if (!statement || !statement->bind_all(persona_id) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
