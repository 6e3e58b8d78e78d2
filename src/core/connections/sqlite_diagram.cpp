// LiveSqliteSession::diagram: the SQLite diagram read (core/sqlite/
// diagram.hpp) on the blocking pool, under the session's catalog lock.
#include "core/connections/blocking.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/sqlite/diagram.hpp"

namespace orvane::connections {

runtime::Task<Result<schema_diagram::DiagramGraph>> LiveSqliteSession::diagram(schema_diagram::DiagramContext context,
                                                                               std::string schema_name) {
  auto held = co_await catalog_lock.lock();
  auto job = [path = path, context = std::move(context), schema_name = std::move(schema_name)]() {
    return sqlite::load_sqlite_schema_diagram(path, context, schema_name);
  };
  auto blocking = run_blocking<Result<schema_diagram::DiagramGraph>>(std::move(job));
  auto answer = co_await std::move(blocking);
  if (!answer) co_return fail(schema_diagram::diagram_metadata_failed());
  co_return std::move(*answer);
}

}  // namespace orvane::connections
