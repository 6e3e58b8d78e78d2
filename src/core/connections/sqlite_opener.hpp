// Opening a SQLite database file as a profile's live session: the path is
// trimmed and made canonical, must name a regular file, and is checked
// read-only on the blocking pool (version, bounded quick check). The file
// is never created or written.
#pragma once

#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"

namespace orvane::connections {

// `path_text` is the profile's database_name; its copy is wiped when the
// call ends.
runtime::Task<Result<PreparedSqliteConnection>> open_sqlite_connection(Secret path_text, bool read_only);

// "{file name} · {parent folder}", "SQLite database" for a file name that
// is no valid text, "." for a missing parent.
std::string sqlite_display_label(const std::filesystem::path& path);

}  // namespace orvane::connections
