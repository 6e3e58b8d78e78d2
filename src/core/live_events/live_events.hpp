// SQL Server Extended Events live captures as the close and restart commands
// use them: ending every running capture before the application goes away,
// so no capture session is left behind on a server.
//
// This is its first form: no capture can run yet, so there is nothing to
// end. The process-wide capture registry joins with the SQL Server
// administration subsystem.
#pragma once

#include "core/runtime/task.hpp"

namespace orvane::connections {
class ConnectionManager;
}

namespace orvane::live_events {

// Takes every running capture out of the registry and drops its session on
// its server; failures are ignored (callers bound it with their own limit).
inline runtime::Task<void> end_all_live_events(connections::ConnectionManager& /*manager*/) { co_return; }

}  // namespace orvane::live_events
