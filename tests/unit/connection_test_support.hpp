// Helpers shared by the connection manager's unit tests: running a task to
// its end from the test thread, SQLite editor sessions on private in-memory
// databases, and registered running jobs.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/connections/connection_manager.hpp"
#include "runtime_test_support.hpp"

namespace orvane::connections::test_support {

// Starts the task on the shared runtime and waits (bounded) for its value.
template <class T>
T run(runtime::Task<T> task, std::chrono::milliseconds limit = runtime::test_support::kLimit) {
  auto future = runtime::test_support::start(std::move(task));
  return runtime::test_support::outcome(future, limit);
}

inline EditorSession sqlite_editor(const std::string& profile_id, std::string generation = new_generation()) {
  auto connection = sqlite::Connection::open_in_memory();
  return EditorSession(
      std::make_shared<SqliteSqlSession>(profile_id, std::move(generation), std::move(connection).value()));
}

// Registers a running job on `session` under `job_id`; answers the job.
inline std::shared_ptr<ActiveSqlJob> add_job(ConnectionManager& manager, const std::string& job_id,
                                             EditorSession session) {
  auto job = std::make_shared<ActiveSqlJob>(std::move(session));
  run(manager.add_running_job(job_id, job));
  return job;
}

inline std::shared_ptr<ActiveSqlJob> add_job(ConnectionManager& manager, const std::string& job_id) {
  return add_job(manager, job_id, sqlite_editor("job-profile"));
}

}  // namespace orvane::connections::test_support
