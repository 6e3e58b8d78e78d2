// auto_connect_saved_profiles: the window's collection of the auto-connect
// statuses. It claims the start-up run's slot; when that run is going (or
// has ended) its result is the reply, otherwise the command connects the
// marked profiles itself. Either way each profile's status has reached the
// window as a "profile-auto-connect-status" event.
//
//   take slot -> RUNNING? await the start-up run
//                  finished: its result, unchanged (statuses or error)
//                  ended abnormally: a run of its own
//             -> otherwise: a run of its own (store gate, listing, connect)
#include "app/store_startup.hpp"
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "core/connections/auto_connect.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/runtime/async_gate.hpp"

namespace orvane::commands {
namespace {

using contracts::ProfileConnectionStatus;
using StatusList = std::vector<ProfileConnectionStatus>;

runtime::Task<Result<StatusList>> auto_connect_saved_profiles(CommandContext& context) {
  app::AppHandle& app = context.app;
  auto early = app.try_state<app::EarlyAutoConnect>();
  if (early) {
    if (app::EarlyAutoConnect::Handle running = early->take()) {
      std::reference_wrapper<app::EarlyAutoConnect::Outcome> outcome = co_await runtime::async_wait(*running);
      // Only this call holds the handle: the outcome is moved out.
      if (outcome.get()) co_return std::move(*outcome.get());
    }
  }
  app::AppHandle* handle = &app;
  connections::OnAutoConnectStatus emit = [handle](const ProfileConnectionStatus& status) {
    handle->emit(connections::kAutoConnectStatusEvent, json::to_value(status));
  };
  // Named first: g++ 12 and temporaries inside co_await expressions.
  auto stores = app.try_state<profiles::ProfileStoreState>();
  auto manager = app.try_state<connections::ConnectionManager>();
  auto run = connections::auto_connect_saved(std::move(stores), std::move(manager), std::move(emit));
  co_return co_await std::move(run);
}

}  // namespace

void register_auto_connect_commands(Registry& table) {
  table.async("auto_connect_saved_profiles", profile_store_unavailable(), auto_connect_saved_profiles);
}

}  // namespace orvane::commands
