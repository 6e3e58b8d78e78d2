// The schemas a PostgreSQL editor can pick and the server's default among
// them. ConnectionManager::list_postgres_editor_schemas (editor_schemas.cpp)
// reads the user schemas (kUserSchemaQuery) and the current user on the
// profile's session, each query under the catalog time limit; nothing is
// cached. The search-path statement built from the same list is
// user_schema_search_path (editor_open.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::connections {

// None for an empty list; else the schema named exactly like the user, else
// "public" when listed, else the first schema.
std::optional<std::string> server_default_schema(const std::vector<std::string>& schemas, const std::string& user);

}  // namespace orvane::connections
