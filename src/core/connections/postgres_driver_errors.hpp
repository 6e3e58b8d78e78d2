// Turning failures of the PostgreSQL wire client into what the user sees:
//   map_driver_error        a failure while connecting -> one CommandError
//                           with a code the window can act on and a fixed,
//                           generic sentence (the opening path words it for
//                           PostgreSQL with CommandError::for_engine)
//   postgres_error_message  a failure while running SQL -> the text shown
//
// SQLSTATE table of map_driver_error (the server answered with an error):
//   28000 with "pg_hba.conf" in the message  connection_host_not_allowed + server text
//   28000 otherwise, 28P01                   connection_authentication_failed
//   3D000                                    connection_database_not_found
//   42501                                    connection_authorization_failed
//   any other                                connection_server_rejected + server text
// then: the server asked for a password and none was given ->
// connection_authentication_failed; then the input/output kind: not found or
// address not available -> connection_name_resolution_failed, refused ->
// connection_refused, timed out -> connection_timeout, other ->
// connection_unavailable; anything else -> connection_unavailable.
#pragma once

#include <string>

#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"

namespace orvane::connections {

CommandError map_driver_error(postgres_wire::DriverError error);

// The server's message trimmed of white space when the error is a server
// error with a message that is not blank; otherwise "PostgreSQL could not
// execute this SQL statement.". SQLSTATE, detail and hint are not part of it.
std::string postgres_error_message(const postgres_wire::DriverError& error);

}  // namespace orvane::connections
