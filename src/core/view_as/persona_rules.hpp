// The rules that keep a view-as persona safe to apply to a PostgreSQL
// session: which session settings a persona may carry, what a role name may
// be, and the two statements that apply them.
//
// A persona comes from the user (and from the local store), so nothing of it
// is ever spliced into SQL as text: the settings go through set_config with
// bound parameters (kApplySettingStatement), and the role is written as a
// quoted identifier with every double quote doubled (set_role_statement).
//
// LEAST FORM: the view-as session that runs these statements is built with
// the view-as feature; the checks and the statement texts are here so that
// saved personas are checked by the same rules.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace orvane::view_as {

// One session setting of a persona: a JSON array [name, value].
struct PersonaSetting {
  std::string name;
  std::string value;
  friend bool operator==(const PersonaSetting&, const PersonaSetting&) = default;
};

inline constexpr std::size_t kMaxPersonaSettings = 32;
inline constexpr std::size_t kMaxSettingValueBytes = 8192;

// Applies one setting for the rest of the transaction: $1 the name, $2 the
// value, both bound as text (extended protocol), never spliced.
inline constexpr std::string_view kApplySettingStatement = "SELECT pg_catalog.set_config($1, $2, true)";

// Only dotted custom settings, lower-case ASCII parts, at most 128 bytes, and
// none of the extension prefixes that change the server's behaviour.
// invalid_application_metadata "This setting can't be set for a persona.".
Status<> validate_setting_name(std::string_view name);

// The role rule alone: at most 63 bytes, not blank, no NUL.
// invalid_application_metadata "A persona needs a role name.".
Status<> validate_role_name(std::string_view role);

// The role rule, then at most 32 settings, each with an accepted name and a
// value of at most 8192 bytes without NUL.
Status<> validate_persona(std::string_view role, const std::vector<PersonaSetting>& settings);

// "SET LOCAL ROLE " and the role as a quoted identifier: a double quote, the
// name with every double quote doubled, a double quote. The name is
// otherwise unchanged (no trimming, no case folding). Call it only with a
// name that passed validate_role_name (a NUL cannot be sent).
std::string set_role_statement(std::string_view role);

}  // namespace orvane::view_as
