// The main window's own commands: the reveal, the title, the title bar zoom,
// the native menu model and the pending open requests. All synchronous: in
// the desktop application they run on the window's main thread.
#include <string>
#include <vector>

#include "app/menu.hpp"
#include "app/window_reveal.hpp"
#include "app/window_shell.hpp"
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "core/open_requests/delivery.hpp"

namespace orvane::commands {
namespace {

// Answered only when a handler faults before answering.
CommandError window_fault() {
  return {CommandErrorCode::metadata_query_failed, "The command ended without an answer."};
}

// Rejects with the window shell's error text as a plain string.
Result<Unit, std::string> reveal_main_window(CommandContext& context, std::optional<std::string> failure) {
  if (auto error = app::window_reveal::reveal(context.app, failure)) return fail(std::move(*error));
  return Unit{};
}

// The zoom factor changes nothing on this platform.
Result<Unit> set_title_bar_zoom(CommandContext&, double) { return Unit{}; }

// No native menu bar is built here: the model is read (a malformed one is
// refused by the argument reader) and discarded.
Result<Unit> set_native_menu(CommandContext&, app::menu::NativeMenuModel) { return Unit{}; }

// "edited" has no effect on this platform.
Result<Unit, std::string> set_window_title(CommandContext& context, std::string title, bool) {
  auto shell = context.app.try_state<app::MainWindowShell>();
  if (!shell) return Unit{};
  if (auto error = shell->set_title(title)) return fail(std::move(*error));
  return Unit{};
}

Result<std::vector<json::Value>> take_pending_open_requests(CommandContext& context) {
  return open_requests::take_pending(context.app);
}

}  // namespace

void register_window_commands(Registry& table) {
  table.sync("reveal_main_window", window_fault(), reveal_main_window, Opt<std::string>{"failure"});
  table.sync("set_title_bar_zoom", window_fault(), set_title_bar_zoom, Arg<double>{"zoom"});
  table.sync("set_native_menu", window_fault(), set_native_menu, Arg<app::menu::NativeMenuModel>{"model"});
  table.sync("set_window_title", window_fault(), set_window_title, Arg<std::string>{"title"}, Arg<bool>{"edited"});
  table.sync("take_pending_open_requests", window_fault(), take_pending_open_requests);
}

}  // namespace orvane::commands
