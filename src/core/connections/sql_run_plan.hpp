// PreparedSql: the plan `prepare_sql` keeps under its plan id until
// `start_sql_query` takes it out (once) and moves it into the run task.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::connections {

struct PreparedSql {
  std::string editor_id;
  std::string profile_id;
  // The generation of the editor session the plan was prepared on; a plan
  // only starts on that same session.
  std::string generation;
  // The selected statements, in text order, with their placeholders.
  std::vector<PreparedSqlInternalStatement> statements;
  // MySQL/MariaDB: the session's sql_mode the statements were split under.
  std::optional<std::string> sql_mode;
  // From "statementTimeoutMs"; none for an absent or 0 limit.
  std::optional<std::chrono::nanoseconds> statement_timeout;
  bool requires_confirmation = false;
};

}  // namespace orvane::connections
