// The store continuation's services. Each starts detached on the shared
// runtime and reaches the store through ProfileStoreState.
#include "app/store_startup.hpp"

namespace orvane::app::store_startup {

bool start_early_auto_connect(AppHandle& app) {
  auto state = app.try_state<EarlyAutoConnect>();
  if (!state || state->started.exchange(true)) return false;
  // The connection of each marked profile joins here with the engines'
  // openers; until then the run has nothing it can connect.
  return true;
}

void after_store_opened(AppHandle& app, const contracts::settings::OrvaneSettings* settings,
                        std::int64_t /*start_time_ms*/) {
  if (settings != nullptr && settings->general.auto_connect_saved_profiles) start_early_auto_connect(app);
  // The MCP server, the scheduled-export runner (given the start time) and
  // the connection monitor are spawned here as their subsystems are built.
}

}  // namespace orvane::app::store_startup
