// Glue between the wire client and the connection manager's interface, used
// by the opening path until the wire client's own task and adapter are in:
// the driver task of a fresh connection as a ConnectionTask, and the client
// handle as a PostgresClient.
#pragma once

#include <memory>

#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"

namespace orvane::connections {

// Starts the connection's driver; dropping the task ends it.
ConnectionTask spawn_connection_task(postgres_wire::ConnectionHalf half);

// The client handle behind the manager's interface.
std::shared_ptr<PostgresClient> wrap_postgres_client(std::shared_ptr<postgres_wire::Client> client);

}  // namespace orvane::connections
