// Dedicated PostgreSQL connections: a connection one job opens for itself
// from a saved profile, apart from the profile's live session and its editor
// sessions, and owns until the job ends (imports, compares, reverts, the
// write preview, the agent's data changes). The job and the command that
// cancels it share it through a shared pointer.
//
// Dropping the last reference drops the client first (the protocol session
// ends), then the ConnectionTask (the driver task stops, any tunnel closes),
// then the cancel handle. Cancelling does not close the connection.
#pragma once

#include <optional>

#include "core/connections/postgres_cancel.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::profiles {
struct SavedProfile;
}

namespace orvane::connections {

struct DedicatedPostgresConnection {
  DedicatedPostgresConnection() = default;
  DedicatedPostgresConnection(DedicatedPostgresConnection&&) = default;
  DedicatedPostgresConnection& operator=(DedicatedPostgresConnection&&) = default;
  // Client, then task, then cancel handle (members alone would go the other
  // way round): the session is told to end before its socket is closed.
  ~DedicatedPostgresConnection();

  std::shared_ptr<PostgresClient> client;
  ConnectionTask task;
  // Absent for a connection through an SSH tunnel.
  std::optional<PostgresCancel> cancel;

  // Asks the server to cancel the statement running on this connection,
  // over a new connection of its own: true when the request was delivered.
  // False at once, sending nothing, without a cancel handle; any failure of
  // the request is false too. No time limit of its own beyond the connect
  // limit of the cancel token.
  runtime::Task<bool> cancel_running() const;
};

// Opens with open_postgres_connection (no TLS report) from the profile's
// connection request; a failure is that open's error, unchanged.
runtime::Task<Result<DedicatedPostgresConnection>> open_dedicated_postgres(const profiles::SavedProfile& profile,
                                                                          bool read_only);

}  // namespace orvane::connections
