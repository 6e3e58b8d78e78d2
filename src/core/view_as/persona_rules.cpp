// Persona checks and the statements that apply a persona.
#include "core/view_as/persona_rules.hpp"

#include <array>

#include "core/text/unicode.hpp"

namespace orvane::view_as {
namespace {

CommandError invalid(std::string_view message) {
  return {CommandErrorCode::invalid_application_metadata, std::string(message)};
}

constexpr std::array<std::string_view, 11> kReservedPrefixes = {
    "auto_explain", "citus",   "pgaudit",      "pgrst",    "pgsodium",    "plperl",
    "plpgsql",      "plpython", "postgres_fdw", "supautils", "timescaledb"};

bool is_lower_start(char letter) { return (letter >= 'a' && letter <= 'z') || letter == '_'; }
bool is_lower_part(char letter) { return is_lower_start(letter) || (letter >= '0' && letter <= '9'); }

bool valid_part(std::string_view part) {
  if (part.empty() || !is_lower_start(part.front())) return false;
  for (char letter : part) {
    if (!is_lower_part(letter)) return false;
  }
  return true;
}

}  // namespace

Status<> validate_setting_name(std::string_view name) {
  const CommandError refused = invalid("This setting can't be set for a persona.");
  if (name.size() > 128) return fail(refused);
  const std::size_t first_dot = name.find('.');
  if (first_dot == std::string_view::npos) return fail(refused);
  std::string_view rest = name;
  while (true) {
    const std::size_t dot = rest.find('.');
    if (!valid_part(rest.substr(0, dot))) return fail(refused);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const std::string_view first = name.substr(0, first_dot);
  if (first.starts_with("pg_")) return fail(refused);
  for (std::string_view reserved : kReservedPrefixes) {
    if (first == reserved) return fail(refused);
  }
  return ok();
}

Status<> validate_role_name(std::string_view role) {
  if (role.size() > 63 || text::trim_unicode_space(role).empty() || role.find('\0') != std::string_view::npos) {
    return fail(invalid("A persona needs a role name."));
  }
  return ok();
}

Status<> validate_persona(std::string_view role, const std::vector<PersonaSetting>& settings) {
  auto role_ok = validate_role_name(role);
  if (!role_ok) return role_ok;
  if (settings.size() > kMaxPersonaSettings) return fail(invalid("A persona carries at most 32 settings."));
  for (const PersonaSetting& setting : settings) {
    auto name_ok = validate_setting_name(setting.name);
    if (!name_ok) return name_ok;
    if (setting.value.size() > kMaxSettingValueBytes || setting.value.find('\0') != std::string::npos) {
      return fail(invalid("This setting's value is too long."));
    }
  }
  return ok();
}

std::string set_role_statement(std::string_view role) {
  std::string statement = "SET LOCAL ROLE \"";
  for (char letter : role) {
    if (letter == '"') statement.push_back('"');
    statement.push_back(letter);
  }
  statement.push_back('"');
  return statement;
}

}  // namespace orvane::view_as
