// The SQLite save request's conversion into the store's one save request.
#include "contracts/profiles.hpp"

namespace orvane::contracts {

SavePostgresProfileRequest SaveSqliteProfileRequest::into_storage_request() && {
  SavePostgresProfileRequest request;
  request.profile_id = std::move(profile_id);
  request.workspace = std::move(workspace);
  request.environment = std::move(environment);
  request.custom_name = std::move(custom_name);
  request.locked = locked;
  request.connection.host = "local";
  request.connection.port = 1;
  request.connection.database = connection.path;
  request.connection.username = "";
  request.connection.ssl_mode = "disable";
  request.connection.connect_timeout_seconds = 10;
  wipe_text(connection.path);
  return request;
}

}  // namespace orvane::contracts
