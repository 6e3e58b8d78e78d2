// The work that waits for the local store at start-up: once the store thread
// has ended (whether or not the store opened), the store continuation starts
// the background services that live for the whole run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_handle.hpp"
#include "contracts/settings.hpp"
#include "core/connections/auto_connect.hpp"
#include "core/runtime/gate.hpp"

namespace orvane::app {

// Managed state: the slot of the start-up auto-connect run, shared with the
// window's auto_connect_saved_profiles.
//
//   NOT STARTED --start_early_auto_connect--> RUNNING   [begin_run]
//   NOT STARTED / RUNNING / TAKEN --auto_connect_saved_profiles--> TAKEN [take]
//   RUNNING / TAKEN --start_early_auto_connect--> unchanged
//
// TAKEN is final: at most one start-up run per process, none once the
// command has claimed the slot, and only the first command call after a
// start-up run receives that run's result. The mutex is held only to read
// and replace the slot.
class EarlyAutoConnect {
 public:
  // What a start-up run ended with; none when its task ended abnormally (it
  // threw, or the runtime destroyed it).
  using Outcome = std::optional<connections::AutoConnectResult>;
  using Handle = std::shared_ptr<Gate<Outcome>>;

  // NOT STARTED -> RUNNING: the opener the run fills its outcome with (a
  // dropped opener gives none). Empty in any other state.
  std::optional<GateOpener<Outcome>> begin_run();
  // Any state -> TAKEN: the running run's handle, if the slot held one.
  Handle take();
  // Whether the slot has left NOT STARTED.
  bool started();

 private:
  enum class Slot { not_started, running, taken };
  std::mutex mutex_;
  Slot slot_ = Slot::not_started;
  Handle running_;
};

namespace store_startup {

// Starts, once per process, the start-up connection of the saved profiles
// marked for automatic connection, as one task on the shared runtime. False
// when the slot was no longer in its initial state (or the state is not
// managed).
bool start_early_auto_connect(AppHandle& app);

// Runs once, from the store continuation. `settings` is null when the store
// did not open or its settings could not be read: then there is no start-up
// auto-connect. The other services start in every case and meet the store's
// error themselves.
void after_store_opened(AppHandle& app, const contracts::settings::OrvaneSettings* settings,
                        std::int64_t start_time_ms);

}  // namespace store_startup
}  // namespace orvane::app
