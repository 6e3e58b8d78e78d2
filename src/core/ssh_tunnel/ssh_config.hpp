// Pieces of the user's SSH configuration handling that other subsystems share:
// the home-folder expansion of paths (TLS file paths and backup paths use it
// as well as the SSH settings themselves) and the host aliases the
// connection form offers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/connection_form.hpp"

namespace orvane::ssh_config {

// The host aliases of an SSH configuration text, one per distinct concrete
// alias of its Host lines, in file order. Lines before the first Host line
// and inside Match blocks belong to no alias here; patterns (an alias with
// "*", "?" or "!") are not listed but their blocks still apply to the
// aliases they match, as in OpenSSH. For each alias, "hostName" (with "%h"
// replaced by the alias), "user", "port" (a 16-bit number, else null),
// "identityFile" and "proxyJump" are the first values the configuration
// gives for it. Keywords ignore ASCII case and may be followed by blanks or
// "="; values may be quoted; "#" starts a comment line.
std::vector<contracts::SshConfigHost> parse_ssh_config_hosts(std::string_view text);

// The user's configuration file: "config" in ".ssh" of HOME, else of
// USERPROFILE; none without either.
std::optional<std::filesystem::path> user_ssh_config_path();

// parse_ssh_config_hosts of the user's configuration file; an empty list
// without a home folder or when the file cannot be read. Blocks.
std::vector<contracts::SshConfigHost> load_ssh_config_hosts();

// A path as the user wrote it, with the home folder put in:
//   "~/rest" or "~\rest"  ->  home + "/" + "rest"
//   "~"                   ->  home
//   anything else         ->  every "%d" replaced by home
// Invalid UTF-8 in `home` is replaced by U+FFFD first. Never fails.
std::string expand_home(std::string_view path, std::string_view home);

}  // namespace orvane::ssh_config
