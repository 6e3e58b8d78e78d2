// The command table: the fixed list of commands, built once, and
// dispatch_command, the single entry of every call from the front end.
#include "commands/command_table.hpp"

#include "commands/command_groups.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {
namespace {

const Registry& table() {
  static const Registry registry = [] {
    Registry built;
    register_all_commands(built);
    return built;
  }();
  return registry;
}

}  // namespace

std::string command_not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

const Registry& command_registry() { return table(); }

bool dispatch_command(app::AppHandle& app, CallRecord call) {
  // Names are 10 to 40 characters; the exact lookup below would not match
  // others anyway, so this only spares the hash.
  if (call.name.size() < 10 || call.name.size() > 40) {
    call.reply.release();
    return false;
  }
  const Entry* entry = table().find(call.name);
  if (entry == nullptr) {
    call.reply.release();
    return false;
  }
  call.reply.set_fallback(entry->fault);
  entry->run(app, std::move(call));
  return true;
}

}  // namespace orvane::commands
