#include "core/postgres_catalog/index_connection.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::postgres_catalog {

namespace {

bool has_ssh_host(const profiles::SavedProfile& profile) {
  if (!profile.ssh_tunnel) return false;
  const std::string& host = profile.ssh_tunnel->host;
  return host.find_first_not_of(" \t\r\n") != std::string::npos;
}

IndexConnectionFuture open_index_connection(contracts::PostgresConnectionRequest request, bool read_only,
                                            std::optional<std::string> search_path) {
  auto opening = connections::open_postgres_connection_owned(std::move(request), read_only);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::nullopt;
  if (search_path) {
    auto client = opened->client;
    auto setting = client->simple_batch(std::move(*search_path));
    auto applied = co_await std::move(setting);
    if (!applied) co_return std::nullopt;  // the connection is dropped (closed) here
  }
  IndexConnection connection;
  connection.keep_alive = std::move(opened->task);
  connection.cancel = std::move(opened->cancel);
  connection.client = std::move(opened->client);
  co_return connection;
}

}  // namespace

std::optional<IndexConnectionFuture> catalog_index_connection(const profiles::SavedProfile& profile,
                                                              connections::LiveSession& session) {
  if (has_ssh_host(profile)) return std::nullopt;
  std::optional<std::string> search_path;
  {
    std::lock_guard lock(session.applied_search_path.mutex);
    search_path = session.applied_search_path.setting.sql;
  }
  return open_index_connection(profile.connection_request(), profile.locked, std::move(search_path));
}

}  // namespace orvane::postgres_catalog
