// The built-in application context and the updater endpoint.
#include "app/context.hpp"

#include <string_view>

#include "core/updates/release_feed.hpp"

namespace orvane::app {
namespace {

// Where the front end sends user feedback.
constexpr std::string_view kFeedbackOrigin = "https://feedback.orvane.app";
// minisign public key (Ed25519) that signs update packages, base64 of the
// two-line key file.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQ5MzAwMUI2NDE2RDY2MDkKUldRSlptMUJ0Z0V3MmFTekg0TkFkYVlMMExtdUxqYkZyMFY2RXh2aDI1elNET2FscXo2MWZiaHQK";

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

std::optional<std::string> release_base_url() { return updates::release_base_url(); }

bool apply_update_endpoint(ApplicationContext& context) {
  auto base = release_base_url();
  if (!base) return true;
  auto endpoint = updates::updater_endpoint(*base);
  if (!endpoint) return true;
  if (!context.plugins.is_object() || !context.plugins.contains("updater")) return false;
  context.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({*endpoint});
  return true;
}

}  // namespace orvane::app
