// The write-journal side of a PostgreSQL editor run, as the statement runner
// drives it: per statement a StatementCapture is begun, offered every
// response message, and finished (or cancelled, or dropped unfinished); at
// the end of the run the run's capture is abandoned.
//
// Runs are not captured yet: start_sql_query gives a job no EditorRunCapture,
// so begin_statement returns an inactive capture and every step here leaves
// the connection untouched. CascadeCapture holds no tables in this form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sql_statements/prepared_statement.hpp"
#include "core/write_journal/model.hpp"

namespace orvane::connections {
struct EditorRunCapture;
}

namespace orvane::write_journal {

// The tables a captured write reached through foreign-key cascades.
class CascadeCapture {
 public:
  // The touched tables, "schema"."table", in the order a revert restores them.
  std::vector<std::string> restore_order() const { return tables_; }
  // The rows the cascades changed; none while no table is recorded.
  runtime::Task<Result<std::vector<JournalRow>, std::string>> read_updates(postgres_wire::Client& client) const;
  bool has_work() const { return !tables_.empty(); }

 private:
  std::vector<std::string> tables_;
};

}  // namespace orvane::write_journal

namespace orvane::capture_postgres {

// The capture of one statement: inactive unless the run is captured.
class StatementCapture {
 public:
  // Whether the statement was wrapped (a savepoint sent, SQL rewritten).
  bool active() const { return false; }
  // The SQL to run instead of the statement's own, when active.
  const std::optional<std::string>& rewritten_sql() const { return rewritten_sql_; }
  // Takes the response messages that belong to the capture (row images).
  bool divert(const postgres_wire::SimpleStreamEvent& /*event*/) { return false; }
  // Undoes what an active capture began, for a statement that will not run.
  runtime::Task<void> cancel(postgres_wire::Client& client);
  // Records the statement's entry at the end of its stream.
  runtime::Task<void> finish(postgres_wire::Client& client);

 private:
  std::optional<std::string> rewritten_sql_;
};

// Begins the capture of statement `index` of the run; `applies` is false for
// read-only statements and statements whose preparation failed.
StatementCapture begin_statement(connections::EditorRunCapture* run, std::size_t index, postgres_wire::Client& client,
                                 const PreparedSqlInternalStatement& statement, bool applies);

// Settles the run's capture at the end of the run (`failed`: the run ended
// with an error).
runtime::Task<void> abandon(connections::EditorRunCapture& run, postgres_wire::Client& client, bool failed);

}  // namespace orvane::capture_postgres
