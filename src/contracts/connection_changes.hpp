// The payload of the event "profile-connection-changed": a profile's
// connection state after the connection monitor changed it, and why.
#pragma once

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"

namespace orvane::contracts {

enum class ConnectionChangeReason {
  idle,         // disconnected after the idle limit
  reconnected,  // a lost PostgreSQL connection was replaced with a new one
  lost,         // the PostgreSQL connection is lost and was not replaced
};
ORVANE_ENUM(ConnectionChangeReason, (idle, "idle"), (reconnected, "reconnected"), (lost, "lost"))

struct ProfileConnectionChange {
  ProfileConnectionStatus status;
  ConnectionChangeReason reason = ConnectionChangeReason::lost;
};
ORVANE_RECORD(ProfileConnectionChange, status, reason)

}  // namespace orvane::contracts
