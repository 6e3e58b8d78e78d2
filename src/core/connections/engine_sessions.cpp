// Building live sessions from prepared connections (see engine_sessions.hpp).
#include "core/connections/engine_sessions.hpp"

namespace orvane::connections {

runtime::Task<Result<std::vector<std::optional<std::string>>>> DriverConnection::first_column_texts(std::string) {
  co_return fail(CommandError(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."));
}

std::shared_ptr<LiveMysqlSession> PreparedMysqlConnection::into_live_session() && {
  auto session =
      std::make_shared<LiveMysqlSession>(new_generation(), std::move(connection), read_only, database_required);
  session->flavour = flavour;  // table previews and row counts
  return session;
}

std::shared_ptr<LiveSqliteSession> PreparedSqliteConnection::into_live_session() && {
  auto session = std::make_shared<LiveSqliteSession>();
  session->generation = new_generation();
  session->path = std::move(path);
  session->read_only = read_only;
  return session;
}

std::shared_ptr<LiveSqlServerSession> PreparedSqlServerConnection::into_live_session() && {
  return std::make_shared<LiveSqlServerSession>(new_generation(), std::move(connection), read_only);
}

}  // namespace orvane::connections
