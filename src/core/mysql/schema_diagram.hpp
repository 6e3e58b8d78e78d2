// The schema diagram read of a MySQL/MariaDB database: six statements on
// the session's connection (the current database, then tables, columns,
// primary and unique keys, foreign keys and indexes from information_schema)
// turned into the engine-neutral diagram graph. The caller lends the
// connection for the whole read and bounds it in time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/schema_diagram/model.hpp"

namespace orvane::mysql {

// MATCH_OPTION as the diagram's match kind ("NONE" is simple); an unknown
// text fails with diagram_metadata_failed.
Result<schema_diagram::DiagramForeignKeyMatch> mysql_foreign_key_match(std::string_view text);
// UPDATE_RULE / DELETE_RULE as the diagram's action.
Result<schema_diagram::DiagramForeignKeyAction> mysql_foreign_key_action(std::string_view text);

using DiagramStepSink = std::function<void(const schema_diagram::DiagramLoadStep&)>;

// Reads `schema`, which must be the connection's current database
// (diagram_schema_not_found otherwise), reporting the steps connected,
// tables, columns and relationships to `on_step` as it goes.
runtime::Task<Result<schema_diagram::DiagramGraph>> load_mysql_schema_diagram(
    std::shared_ptr<connections::DriverConnection> connection, schema_diagram::DiagramContext context,
    std::string schema, DiagramStepSink on_step);

}  // namespace orvane::mysql
