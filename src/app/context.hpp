// ApplicationContext: everything the window shell needs to start Orvane, fixed
// when the executable is built: identity, the main window's definition, the
// content-security policy and the updater settings. Nothing of it is read
// from a file at run time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::app {

struct WindowDefinition {
  std::string label = "main";
  std::string url = "index.html";  // relative to the application's own pages
  std::string title = "Orvane";
  int width = 1200;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
  bool center = true;
  bool resizable = true;
  bool visible = false;      // created hidden; revealed when the front end is ready
  bool decorations = false;  // the front end draws its own title bar
  bool drag_drop_enabled = true;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  // Reverse-domain application identifier; names the per-user data folder.
  std::string identifier;
  std::string description;
  WindowDefinition main_window;
  // Directive -> source list. "script-src" is absent on purpose: scripts fall
  // under "default-src" and the shell adds the embedded scripts' hash sources.
  std::map<std::string, std::string> content_security_policy;
  // Directives the shell must not add hash or nonce sources to.
  std::vector<std::string> csp_unmodified_directives;
  // Plug-in settings: "updater" = {"pubkey": ..., "endpoints": [...]}.
  nlohmann::ordered_json plugins;
};

// Builds the built-in context (the desktop start-up runs this on a thread of
// its own with an 8 MiB stack).
ApplicationContext build_context();

// The built-in context, built once on first use (for commands that read the
// product name and version).
const ApplicationContext& built_context();

// The release service's base address, when it is usable (https, a host, no
// user, password, query or fragment).
std::optional<std::string> release_base_url();

// Writes the updater endpoint derived from the release base address into the
// context's plug-in settings; false when the "updater" section is missing.
bool apply_update_endpoint(ApplicationContext& context);

// The domain that external links may point at (and its "www." form).
inline constexpr const char* kWebsiteDomain = "orvane.app";

}  // namespace orvane::app
