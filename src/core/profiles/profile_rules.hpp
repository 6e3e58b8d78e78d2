// The rules every profile write shares before it touches the store: trimmed
// names, the workspace colour palette, the placement check, the engines a
// profile may have, SQL Server options, server-group names, and the errors
// these writes report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/profiles.hpp"
#include "core/result.hpp"

namespace orvane::profiles {

// Unicode white space removed at both ends.
std::string trim(std::string_view text);
bool is_blank(std::string_view text);

// One of the 17 palette names, compared exactly ("slate" has no -soft form).
bool is_palette_color(std::string_view color);

// Refuses (invalid_profile_input) a blank name, a colour outside the palette,
// and a workspace or environment choice that does not give exactly one of id
// and newName, non-blank after trimming. Touches no store.
Status<> validate_profile_placement(std::string_view custom_name, const contracts::WorkspaceChoiceRequest& workspace,
                                    const contracts::EnvironmentChoiceRequest& environment);

// "postgresql", "mysql", "mariadb", "sqlite", "duckdb", "sqlserver".
bool is_profile_engine(std::string_view engine);

// None is valid; else authentication "", "sql-login", "windows" or
// "entra-token", and a trimmed instance of at most 16 ASCII letters, digits,
// "#", "$" or "_".
bool valid_sqlserver_options(const std::optional<contracts::SqlServerConnectionOptions>& options);

// Cloud sign-in options a save may keep: accepted by the engine, and every
// free text at most 1,024 characters without NUL, line feed or carriage
// return.
bool valid_cloud_auth(std::string_view engine, const contracts::CloudAuthOptions& options);

// Trimmed, cut to its first 80 characters, trimmed again; blank gives none.
std::optional<std::string> server_group_name(const std::optional<std::string>& group);

// The external password source and its reference, checked the same way on
// save and on import: a source that names no known manager, or a reference
// its manager's tool could not read (empty, starting with "-", holding a line
// break, or not in the manager's form), is refused with the password
// sources' own connection_secret_unavailable message. No source: accepted.
Status<> check_password_source(const contracts::PostgresConnectionRequest& request);

CommandError invalid_profile_input();
CommandError profile_not_found();
CommandError duplicate_profile_name();
CommandError duplicate_workspace_name();
CommandError duplicate_environment_name();

}  // namespace orvane::profiles
