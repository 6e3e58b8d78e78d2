// Mapping wire-client failures to command errors (see postgres_driver_errors.hpp).
#include "core/connections/postgres_driver_errors.hpp"

#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

CommandError error(CommandErrorCode code, std::string_view message) { return {code, std::string(message)}; }

constexpr std::string_view kRejectedLogin = "The server rejected the username or password.";

CommandError from_sqlstate(std::string_view sqlstate, std::string_view server_message) {
  if (sqlstate == "28000") {
    if (server_message.find("pg_hba.conf") != std::string_view::npos) {
      return error(CommandErrorCode::connection_host_not_allowed,
                   "The server's access rules do not allow this user to connect from this host. This is not a "
                   "password problem.")
          .with_server_message(server_message);
    }
    return error(CommandErrorCode::connection_authentication_failed, kRejectedLogin);
  }
  if (sqlstate == "28P01") return error(CommandErrorCode::connection_authentication_failed, kRejectedLogin);
  if (sqlstate == "3D000")
    return error(CommandErrorCode::connection_database_not_found, "The selected database does not exist.");
  if (sqlstate == "42501") {
    return error(CommandErrorCode::connection_authorization_failed,
                 "The server does not allow this user to connect to the selected database.");
  }
  return error(CommandErrorCode::connection_server_rejected, "The server rejected the connection.")
      .with_server_message(server_message);
}

CommandError from_io(postgres_wire::IoKind kind) {
  switch (kind) {
    case postgres_wire::IoKind::not_found:
    case postgres_wire::IoKind::address_not_available:
      return error(CommandErrorCode::connection_name_resolution_failed,
                   "Orvane could not resolve the server's hostname.");
    case postgres_wire::IoKind::refused:
      return error(CommandErrorCode::connection_refused,
                   "No database server accepted the connection at this host and port.");
    case postgres_wire::IoKind::timed_out:
      return error(CommandErrorCode::connection_timeout, "The connection attempt timed out.");
    case postgres_wire::IoKind::other:
      break;
  }
  return error(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.");
}

}  // namespace

CommandError map_driver_error(postgres_wire::DriverError driver_error) {
  if (driver_error.server && !driver_error.server->code.empty()) {
    return from_sqlstate(driver_error.server->code, driver_error.server->message);
  }
  if (driver_error.password_missing) return error(CommandErrorCode::connection_authentication_failed, kRejectedLogin);
  if (driver_error.io) return from_io(*driver_error.io);
  return error(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.");
}

std::string postgres_error_message(const postgres_wire::DriverError& driver_error) {
  if (driver_error.server) {
    const std::string_view trimmed = text::trim_unicode_space(driver_error.server->message);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return CommandError(CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement.")
      .for_engine("postgresql")
      .message();
}

}  // namespace orvane::connections
