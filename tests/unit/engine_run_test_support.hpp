// Shared pieces of the editor engine run tests: plans, jobs, and a window
// stand-in that records the batches it is given and may acknowledge them,
// refuse them or throw.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/sql_run_plan.hpp"
#include "core/editor_engines/engine_run.hpp"

namespace orvane::editor_engines::test_support {

inline PreparedSqlInternalStatement statement(std::string id, std::string text,
                                              SqlSafetyLevel safety = SqlSafetyLevel::read_only,
                                              std::uint64_t start = 0) {
  PreparedSqlInternalStatement made;
  made.statement_id = std::move(id);
  made.end_offset = start + text.size();
  made.start_offset = start;
  made.text = std::move(text);
  made.safety = safety;
  return made;
}

inline connections::PreparedSql plan_for(const std::string& profile_id, const std::string& generation,
                                         std::vector<PreparedSqlInternalStatement> statements) {
  connections::PreparedSql plan;
  plan.editor_id = "editor";
  plan.profile_id = profile_id;
  plan.generation = generation;
  plan.statements = std::move(statements);
  return plan;
}

inline std::shared_ptr<connections::ActiveSqlJob> job_on(connections::EditorSession session) {
  auto job = std::make_shared<connections::ActiveSqlJob>(std::move(session));
  return job;
}

// The window: what it received, and how it answers.
struct Window {
  enum class Mode { acknowledge, hold, refuse, throw_up };
  std::mutex mutex;
  std::vector<contracts::SqlQueryBatchEvent> batches;
  std::atomic<Mode> mode{Mode::acknowledge};
  std::weak_ptr<connections::ActiveSqlJob> job;

  std::shared_ptr<RunOutput> output() {
    return std::make_shared<RunOutput>([this](contracts::SqlQueryBatchEvent event) -> Status<> {
      const Mode now = mode.load();
      if (now == Mode::throw_up) throw std::runtime_error("window gone");
      if (now == Mode::refuse) return fail(CommandError(CommandErrorCode::sql_execution_failed, "closed"));
      {
        std::lock_guard lock(mutex);
        batches.push_back(std::move(event));
      }
      if (now == Mode::acknowledge)
        if (auto held = job.lock()) held->acknowledgements->release(1);
      return ok();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return batches.size();
  }
  std::vector<contracts::SqlQueryBatchEvent> received() {
    std::lock_guard lock(mutex);
    return batches;
  }
};

}  // namespace orvane::editor_engines::test_support
