// Built-in release settings and their test overrides (see the header).
#include "core/updates/release_settings.hpp"

#include <cstdlib>

namespace orvane::updates {
namespace {

std::optional<std::string> test_setting(const char* name) {
#if ORVANE_RELEASE_TEST_SETTINGS
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return std::string(value);
#else
  (void)name;
#endif
  return std::nullopt;
}

}  // namespace

std::string release_base_text() {
  if (auto value = test_setting("ORVANE_RELEASE_BASE_URL")) return *value;
  return ORVANE_RELEASE_BASE_URL;
}

std::optional<std::string> trust_anchor_file() { return test_setting("ORVANE_RELEASE_CA_FILE"); }

std::optional<std::string> updater_public_key_override() { return test_setting("ORVANE_UPDATER_PUBKEY"); }

}  // namespace orvane::updates
