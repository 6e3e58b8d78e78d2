// LiveSqliteSession::diagram: the SQLite diagram read (core/sqlite/
// diagram.hpp) on the blocking pool, under the session's catalog lock
// (the read frames' lock-and-pool half).
#include "core/connections/sqlite_read_frames.hpp"
#include "core/sqlite/diagram.hpp"

namespace orvane::connections {

runtime::Task<Result<schema_diagram::DiagramGraph>> LiveSqliteSession::diagram(schema_diagram::DiagramContext context,
                                                                               std::string schema_name) {
  auto job = [path = path, context = std::move(context), schema_name = std::move(schema_name)]() {
    return sqlite::load_sqlite_schema_diagram(path, context, schema_name);
  };
  auto reading = sqlite_frames::run_locked<schema_diagram::DiagramGraph>(catalog_lock, std::move(job),
                                                                         schema_diagram::diagram_metadata_failed());
  co_return co_await std::move(reading);
}

}  // namespace orvane::connections
