// Checks of profile requests that need no store.
#include "core/profiles/profile_rules.hpp"

#include <array>

#include "core/cloud_auth/options.hpp"
#include "core/connection_security/secret_source.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {

std::string trim(std::string_view text) { return std::string(text::trim_unicode_space(text)); }

bool is_blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }

bool is_palette_color(std::string_view color) {
  static constexpr std::array<std::string_view, 17> kPalette = {
      "blue",      "cyan",        "indigo",      "violet",    "rose",     "red",
      "amber",     "emerald",     "slate",       "blue-soft", "cyan-soft", "indigo-soft",
      "violet-soft", "rose-soft", "red-soft",    "amber-soft", "emerald-soft"};
  for (std::string_view name : kPalette) {
    if (name == color) return true;
  }
  return false;
}

namespace {

// Exactly one of the two is given, and it is not blank.
bool one_choice(const std::optional<std::string>& id, const std::optional<std::string>& new_name) {
  if (id.has_value() == new_name.has_value()) return false;
  return !is_blank(id ? *id : *new_name);
}

}  // namespace

Status<> validate_profile_placement(std::string_view custom_name, const contracts::WorkspaceChoiceRequest& workspace,
                                    const contracts::EnvironmentChoiceRequest& environment) {
  if (is_blank(custom_name) || !is_palette_color(workspace.color) ||
      !one_choice(workspace.id, workspace.new_name) || !one_choice(environment.id, environment.new_name)) {
    return fail(invalid_profile_input());
  }
  return ok();
}

bool is_profile_engine(std::string_view engine) {
  return engine == "postgresql" || engine == "mysql" || engine == "mariadb" || engine == "sqlite" ||
         engine == "duckdb" || engine == "sqlserver";
}

bool valid_sqlserver_options(const std::optional<contracts::SqlServerConnectionOptions>& options) {
  if (!options) return true;
  const std::string& authentication = options->authentication;
  if (!(authentication.empty() || authentication == "sql-login" || authentication == "windows" ||
        authentication == "entra-token")) {
    return false;
  }
  const std::string instance = trim(options->instance);
  if (instance.size() > 16) return false;
  for (char letter : instance) {
    const bool allowed = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z') ||
                         (letter >= '0' && letter <= '9') || letter == '#' || letter == '$' || letter == '_';
    if (!allowed) return false;
  }
  return true;
}

namespace {

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

bool valid_cloud_auth(std::string_view engine, const contracts::CloudAuthOptions& options) {
  if (!cloud_auth::check_options(engine, options)) return false;
  for (const std::string* value : {&options.profile, &options.region, &options.account, &options.tenant,
                                   &options.key_file}) {
    if (count_code_points(*value) > 1024) return false;
    if (value->find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) return false;
  }
  return true;
}

std::optional<std::string> server_group_name(const std::optional<std::string>& group) {
  if (!group) return std::nullopt;
  std::string_view trimmed = text::trim_unicode_space(*group);
  std::string cut = trim(text::prefix_code_points(trimmed, 80));
  if (cut.empty()) return std::nullopt;
  return cut;
}

Status<> check_password_source(const contracts::PostgresConnectionRequest& request) {
  if (!request.security) return ok();
  auto source = connection_security::password_source(request.security->password_source,
                                                     request.security->password_reference);
  if (!source) return fail(std::move(source).error());
  if (!*source) return ok();
  // The same reference rules as the read at connect time, so nothing is
  // stored that could never be read (or that could pass an option to the
  // manager's tool).
  auto command = connection_security::secret_source::secret_command((*source)->manager, (*source)->reference);
  if (!command) return fail(std::move(command).error());
  return ok();
}

CommandError invalid_profile_input() {
  return {CommandErrorCode::invalid_profile_input, "The connection settings are invalid."};
}
CommandError profile_not_found() {
  return {CommandErrorCode::profile_not_found, "This saved connection is no longer available."};
}
CommandError duplicate_profile_name() {
  return {CommandErrorCode::duplicate_profile_name, "A connection with this name already exists in the environment."};
}
CommandError duplicate_workspace_name() {
  return {CommandErrorCode::duplicate_workspace_name, "A workspace with this name already exists."};
}
CommandError duplicate_environment_name() {
  return {CommandErrorCode::duplicate_environment_name,
          "An environment with this name already exists in the workspace."};
}

}  // namespace orvane::profiles
