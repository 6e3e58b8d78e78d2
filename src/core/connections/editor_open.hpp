// Opening editor sessions: the PostgreSQL editor (editor connection and
// read-only side connection, opened side by side) and the SQLite editor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections/editor_session.hpp"
#include "core/connections/engine_openers.hpp"

namespace orvane::connections {

// The query listing the user's schemas.
extern const std::string_view kUserSchemaQuery;

// "SET search_path TO " with: the preferred schema (quoted), "$user"
// (quoted), public (unless it is the preferred schema), then every other
// listed schema, quoted, in list order.
std::string user_schema_search_path(const std::vector<std::string>& schemas,
                                    const std::optional<std::string>& preferred);

// Both connections of a PostgreSQL editor; the first failure ends the open
// and closes what the other side opened.
runtime::Task<Result<EditorSession>> open_postgres_editor_session(EngineOpeners::Postgres opener,
                                                                  std::string profile_id,
                                                                  std::shared_ptr<const profiles::SavedProfile> profile);

// The SQLite editor's own connection to the profile's file, opened on the
// blocking pool (read-only for a locked profile); the file is never created.
runtime::Task<Result<EditorSession>> open_sqlite_editor_session(std::string profile_id, std::string path_text,
                                                                bool read_only);

}  // namespace orvane::connections
