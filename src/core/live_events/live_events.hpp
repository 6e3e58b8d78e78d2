// SQL Server Extended Events live captures as the close and restart commands
// use them: ending every running capture before the application goes away,
// so no capture session is left behind on a server.
//
// This is its first form: no capture can run yet, so there is nothing to
// end. The process-wide capture registry joins with the SQL Server
// administration subsystem.
#pragma once

#include <memory>
#include <string>

#include "core/runtime/task.hpp"

namespace orvane::connections {
class ConnectionManager;
class LiveSqlServerSession;
}

namespace orvane::live_events {

// Takes every running capture out of the registry and drops its session on
// its server; failures are ignored (callers bound it with their own limit).
inline runtime::Task<void> end_all_live_events(connections::ConnectionManager& /*manager*/) { co_return; }

// A reset of a profile hands its removed SQL Server session over: the
// profile's running captures are stopped over it in the background, without
// waiting. With no capture running (always, in this first form) the session
// is only let go.
inline void end_live_events_on_reset(std::string /*profile_id*/,
                                     std::shared_ptr<connections::LiveSqlServerSession> session) {
  session.reset();
}

}  // namespace orvane::live_events
