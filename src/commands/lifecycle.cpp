// Close and restart: the front end's way to end or restart the application
// once the user has agreed.
//
//   reserve shutdown (refused while SQL work runs)
//   -> end live captures (at most 3 s) -> save the window state
//   -> confirm the exit -> ask the shell to exit(0) / restart
//   -> release the reservation (the phase stays exit confirmed) -> null
//
// Everything after the reservation runs under its exclusive hold, so no
// connection or editor work can start between the check and the exit. The
// shell then ends its loop (the exit is confirmed, so its guard lets it
// through) and runs the exit sequence.
#include <chrono>

#include "app/shell_control.hpp"
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/live_events/live_events.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::commands {
namespace lifecycle {

// Ends the live captures for at most 3 seconds; what is still running then is
// left to finish on its own.
runtime::Task<void> end_live_events(connections::ConnectionManager& manager) {
  try {
    co_await runtime::with_time_limit(live_events::end_all_live_events(manager), std::chrono::seconds(3));
  } catch (...) {
    // A capture that cannot be dropped stays on its server.
  }
}

}  // namespace lifecycle

namespace {

enum class ShellRequest { exit, restart };

runtime::Task<Status<>> close_or_restart(CommandContext& context, ShellRequest request) {
  app::AppHandle& app = context.app;
  auto& manager = app.state<connections::ConnectionManager>();
  std::optional<shutdown::ShutdownReservation> reservation;
  {
    auto reserved = co_await manager.reserve_application_shutdown(true);
    if (!reserved) co_return fail(std::move(reserved).error());
    reservation.emplace(std::move(reserved).value());
  }
  co_await lifecycle::end_live_events(manager);
  // The hook waits for the main thread to write the file: not on a worker.
  auto shell = app.try_state<app::ShellControl>();
  if (shell) {
    try {
      // A named job: g++ 12 destroys a temporary closure with a non-trivial
      // capture twice inside a co_await expression.
      auto persist = [shell] { shell->persist_window_state(); };
      co_await offload::blocking(std::move(persist));
    } catch (...) {
      // The window state is a convenience; the exit goes on without it.
    }
  }
  reservation->confirm_exit();
  if (shell) {
    if (request == ShellRequest::exit)
      shell->exit(0);
    else
      shell->restart();
  }
  reservation.reset();
  co_return ok();
}

runtime::Task<Status<>> close_application(CommandContext& context) {
  co_return co_await close_or_restart(context, ShellRequest::exit);
}

runtime::Task<Status<>> restart_application(CommandContext& context) {
  co_return co_await close_or_restart(context, ShellRequest::restart);
}

}  // namespace

void register_lifecycle_commands(Registry& table) {
  table.async("close_application", shutdown::shutdown_in_progress(), close_application);
  table.async("restart_application", shutdown::shutdown_in_progress(), restart_application);
}

}  // namespace orvane::commands
