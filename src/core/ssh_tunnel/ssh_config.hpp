// Pieces of the user's SSH configuration handling that other subsystems share.
// So far only the home-folder expansion of paths, which TLS file paths and
// backup paths use as well as the SSH settings themselves.
#pragma once

#include <string>
#include <string_view>

namespace orvane::ssh_config {

// A path as the user wrote it, with the home folder put in:
//   "~/rest" or "~\rest"  ->  home + "/" + "rest"
//   "~"                   ->  home
//   anything else         ->  every "%d" replaced by home
// Invalid UTF-8 in `home` is replaced by U+FFFD first. Never fails.
std::string expand_home(std::string_view path, std::string_view home);

}  // namespace orvane::ssh_config
