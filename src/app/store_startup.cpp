// The store continuation's services. Each starts detached on the shared
// runtime and reaches the store through ProfileStoreState.
#include "app/store_startup.hpp"

#include "core/connection_monitor/connection_monitor.hpp"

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
  // Runs until the process ends; a store that did not open makes each of
  // its lost-session reconnections an eviction instead.
  connection_monitor::start_connection_monitor(app);
  // The MCP server and the scheduled-export runner (given the start time)
  // are spawned here as their subsystems are built.
}

}  // namespace orvane::app::store_startup
