// The built-in application context and the updater endpoint.
#include "app/context.hpp"

#include <string_view>

namespace orvane::app {
namespace {

// The release service's base address. Hosts of the maker's services are a
// build setting.
constexpr std::string_view kReleaseBaseUrl = "https://releases.orvane.app/";
// Where the front end sends user feedback.
constexpr std::string_view kFeedbackOrigin = "https://feedback.orvane.app";
// minisign public key (Ed25519) that signs update packages, base64 of the
// two-line key file.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQ5MzAwMUI2NDE2RDY2MDkKUldRSlptMUJ0Z0V3MmFTekg0TkFkYVlMMExtdUxqYkZyMFY2RXh2aDI1elNET2FscXo2MWZiaHQK";

// Splits "https://host/a/b/" into origin "https://host" and path "/a/b/";
// empty when the address is not usable for the release service.
bool split_release_base(std::string_view base, std::string& origin, std::string& path) {
  constexpr std::string_view kScheme = "https://";
  if (!base.starts_with(kScheme)) return false;
  std::string_view rest = base.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view tail = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (tail.find_first_of("?#") != std::string_view::npos) return false;
  origin = std::string(kScheme) + std::string(authority);
  path = std::string(tail);
  return true;
}

}  // namespace

ApplicationContext build_context() {
  ApplicationContext context;
  context.product_name = "Orvane";
  context.version = ORVANE_VERSION;
  context.identifier = "app.orvane.desktop";
  context.description = "A local-first database desktop workbench";
  context.content_security_policy = {
      {"connect-src", fmt::format("ipc: http://ipc.localhost {}", kFeedbackOrigin)},
      {"default-src", "'self'"},
      {"img-src", "'self' data:"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  context.csp_unmodified_directives = {"style-src"};
  context.plugins = nlohmann::ordered_json::object();
  context.plugins["updater"] = {{"pubkey", std::string(kUpdaterPublicKey)}};
  return context;
}

const ApplicationContext& built_context() {
  static const ApplicationContext context = build_context();
  return context;
}

std::optional<std::string> release_base_url() {
  std::string origin, path;
  if (!split_release_base(kReleaseBaseUrl, origin, path)) return std::nullopt;
  return std::string(kReleaseBaseUrl);
}

bool apply_update_endpoint(ApplicationContext& context) {
  auto base = release_base_url();
  if (!base) return true;
  std::string origin, path;
  split_release_base(*base, origin, path);
  // Drop a trailing empty segment so a base ending in "/" gives one slash.
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string endpoint =
      fmt::format("{}{}/channels/tester/latest.json?v={{{{current_version}}}}&t={{{{target}}}}&a={{{{arch}}}}",
                  origin, path);
  if (!context.plugins.is_object() || !context.plugins.contains("updater")) return false;
  context.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({endpoint});
  return true;
}

}  // namespace orvane::app
