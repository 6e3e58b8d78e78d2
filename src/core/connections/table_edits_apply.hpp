// Grid edits through the connection manager: the checks before any
// database work and the hand-off to the profile's engine.
//
//   ConnectionManager::apply_table_edits_journaled
//     same profile and not locked -> some change -> a generation ->
//     validation -> the live session, engine by engine:
//       PostgreSQL  the session looked up (the registry's lock held for the
//                   lookup only), its generation checked, its third
//                   exclusive-use lock taken, the registration checked again
//                   under it, apply_postgres_table_edits_journaled
//       MySQL       generation, LiveMysqlSession::apply_table_edits_journaled
//       SQLite      under the SQLite registry's lock: generation, then
//                   LiveSqliteSession::apply_table_edits_journaled
//       SQL Server  LiveSqlServerSession::apply_table_edits_journaled
//       none        connection_session_not_found
//
// A PostgreSQL edit whose task is given up while its transaction is open
// (the runtime stopping, the caller going away) leaves the third lock to a
// small task that first queues "ROLLBACK" on the connection, so the next
// user of the session never lands inside the abandoned transaction. A
// disconnect of the profile is not held back by a running edit: it releases
// the session, and the edit's next statement fails.
#pragma once

#include "contracts/table_edits.hpp"
#include "core/connections/postgres_grid_edits.hpp"

namespace orvane::connections {

// The failure a CommandError becomes when no change is named.
contracts::TableEditFailure edit_failure(const CommandError& error);

}  // namespace orvane::connections
