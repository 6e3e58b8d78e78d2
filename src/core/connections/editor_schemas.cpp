// The editor schema list (see editor_schemas.hpp).
#include "core/connections/editor_schemas.hpp"

#include <algorithm>

#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/editor_open.hpp"
#include "core/connections/object_tree.hpp"

namespace orvane::connections {

std::optional<std::string> server_default_schema(const std::vector<std::string>& schemas, const std::string& user) {
  if (schemas.empty()) return std::nullopt;
  if (std::find(schemas.begin(), schemas.end(), user) != schemas.end()) return user;
  if (std::find(schemas.begin(), schemas.end(), "public") != schemas.end()) return std::string("public");
  return schemas.front();
}

runtime::Task<Result<contracts::catalog::PostgresEditorSchemas>> ConnectionManager::list_postgres_editor_schemas(
    std::string profile_id) {
  auto found = co_await current_postgres_session(profile_id);
  if (!found) co_return fail(std::move(found).error());
  std::shared_ptr<LiveSession> session = std::move(*found);

  auto schema_read = catalog_query_rows(session->client(), std::string(kUserSchemaQuery));
  auto schema_limited =
      with_catalog_time_limit(catalog_read_connection(session), std::move(schema_read), catalog_time_limit());
  auto schema_rows = co_await std::move(schema_limited);
  if (!schema_rows) co_return fail(contracts::catalog_metadata_failed());
  if (!*schema_rows) co_return fail(std::move(*schema_rows).error());
  std::vector<std::string> schemas;
  schemas.reserve((*schema_rows)->size());
  for (auto& row : **schema_rows) {
    if (row.empty() || !row.front()) co_return fail(contracts::catalog_metadata_failed());
    schemas.push_back(std::move(*row.front()));
  }

  auto user_read = catalog_query_rows(session->client(), "SELECT current_user::text");
  auto user_limited =
      with_catalog_time_limit(catalog_read_connection(session), std::move(user_read), catalog_time_limit());
  auto user_rows = co_await std::move(user_limited);
  if (!user_rows) co_return fail(contracts::catalog_metadata_failed());
  if (!*user_rows) co_return fail(std::move(*user_rows).error());
  if ((*user_rows)->size() != 1 || (*user_rows)->front().empty() || !(*user_rows)->front().front())
    co_return fail(contracts::catalog_metadata_failed());
  const std::string user = *(*user_rows)->front().front();

  contracts::catalog::PostgresEditorSchemas reply;
  reply.profile_id = std::move(profile_id);
  reply.server_default = server_default_schema(schemas, user);
  reply.schemas = std::move(schemas);
  co_return reply;
}

}  // namespace orvane::connections
