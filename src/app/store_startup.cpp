// The store continuation's services. Each starts detached on the shared
// runtime and reaches the store through ProfileStoreState.
#include "app/store_startup.hpp"

#include <utility>

#include "core/connection_monitor/connection_monitor.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/runtime/runtime.hpp"

namespace orvane::app {

std::optional<GateOpener<EarlyAutoConnect::Outcome>> EarlyAutoConnect::begin_run() {
  std::lock_guard lock(mutex_);
  if (slot_ != Slot::not_started) return std::nullopt;
  slot_ = Slot::running;
  running_ = std::make_shared<Gate<Outcome>>();
  return GateOpener<Outcome>(running_, [] { return Outcome{}; });
}

EarlyAutoConnect::Handle EarlyAutoConnect::take() {
  std::lock_guard lock(mutex_);
  slot_ = Slot::taken;
  return std::exchange(running_, nullptr);
}

bool EarlyAutoConnect::started() {
  std::lock_guard lock(mutex_);
  return slot_ != Slot::not_started;
}

namespace store_startup {
namespace {

// The start-up run: the same run the command makes, its statuses sent to the
// window as they come. Its outcome fills the slot's gate; a run cut short
// leaves the opener to fill it with "ended abnormally".
runtime::Task<void> early_auto_connect(AppHandle* app, std::weak_ptr<AppHandle> owned,
                                       std::shared_ptr<profiles::ProfileStoreState> stores,
                                       std::shared_ptr<connections::ConnectionManager> manager,
                                       GateOpener<EarlyAutoConnect::Outcome> opener) {
  // A handle owned by a shared pointer (the application's) is reached
  // through it, so a run outliving it emits nothing; a handle that never was
  // (some tests) is reached directly.
  const bool shared = !owned.expired();
  connections::OnAutoConnectStatus emit = [app, owned, shared](const contracts::ProfileConnectionStatus& status) {
    if (!shared) {
      app->emit(connections::kAutoConnectStatusEvent, json::to_value(status));
    } else if (auto live = owned.lock()) {
      live->emit(connections::kAutoConnectStatusEvent, json::to_value(status));
    }
  };
  auto run = connections::auto_connect_saved(std::move(stores), std::move(manager), std::move(emit));
  connections::AutoConnectResult result = co_await std::move(run);
  std::move(opener).open(EarlyAutoConnect::Outcome(std::move(result)));
}

}  // namespace

bool start_early_auto_connect(AppHandle& app) {
  auto state = app.try_state<EarlyAutoConnect>();
  if (!state) return false;
  auto opener = state->begin_run();
  if (!opener) return false;
  runtime::Runtime::shared().spawn(early_auto_connect(&app, app.weak_from_this(), app.try_state<profiles::ProfileStoreState>(),
                                                      app.try_state<connections::ConnectionManager>(),
                                                      std::move(*opener)));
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

}  // namespace store_startup
}  // namespace orvane::app
