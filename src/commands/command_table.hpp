// The command table: every call from the front end enters through
// dispatch_command, which finds the command by its exact name, reads its
// arguments and runs its handler in the command's execution form
// (synchronous on the delivering thread, or as a task of the shared runtime).
#pragma once

#include "app/app_handle.hpp"
#include "commands/call.hpp"

namespace orvane::commands {

// True when the name is in the table: the call then belongs to the handler,
// which answers it exactly once. False when it is not: the call is released
// unanswered and the bridge rejects it with "Command {} not found".
bool dispatch_command(app::AppHandle& app, CallRecord call);

// The text the bridge rejects an unknown name with.
std::string command_not_found_message(std::string_view name);

}  // namespace orvane::commands
