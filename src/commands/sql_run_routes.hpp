// The two routes a SQL run's messages take, as the start command builds
// them: window events through the application handle, or the run's own
// streaming channel (compact JSON text, sent without building a JSON tree).
#pragma once

#include <memory>
#include <optional>

#include "app/app_handle.hpp"
#include "commands/call.hpp"
#include "core/connections/sql_run_events.hpp"

namespace orvane::commands {

// Emits run events to the main window. Holds the handle weakly: once the
// application is gone, emission fails.
std::shared_ptr<connections::AppRunEvents> app_run_events(app::AppHandle& app);

// Sends run messages on `channel`; a send fails when the channel can no
// longer deliver (its page or window is gone, or it was closed).
std::shared_ptr<connections::RunChannel> run_channel(Channel channel);

// The run's publisher: the channel when the start command was given one,
// else the window events.
connections::SqlRunEvents sql_run_events(app::AppHandle& app, std::optional<Channel> channel);

}  // namespace orvane::commands
