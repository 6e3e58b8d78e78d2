// The window's controls of a running SQL job: cancel and batch
// acknowledgement (see connection_manager.hpp).
#include "core/connections/connection_manager.hpp"

namespace orvane::connections {

runtime::Task<std::shared_ptr<ActiveSqlJob>> ConnectionManager::find_running_job(std::string job_id) {
  const auto jobs = running_jobs_;
  auto held = co_await jobs->mutex.lock();
  auto found = jobs->value.find(job_id);
  if (found == jobs->value.end()) co_return nullptr;
  co_return found->second;
}

runtime::Task<contracts::CancelSqlResult> ConnectionManager::cancel_sql(contracts::CancelSqlRequest request) {
  auto finding = find_running_job(std::move(request.job_id));
  const std::shared_ptr<ActiveSqlJob> job = co_await std::move(finding);
  if (!job || job->generation != request.generation) co_return contracts::CancelSqlResult{false};
  const bool moved = co_await job->request_cancellation();
  if (moved) {
    // Closing the window is what wakes a run parked on unacknowledged
    // batches; the token alone would leave it waiting.
    job->acknowledgements->close();
    co_return contracts::CancelSqlResult{true};
  }
  const SqlJobState state = co_await job->state();
  co_return contracts::CancelSqlResult{!is_final_job_state(state)};
}

runtime::Task<void> ConnectionManager::acknowledge_sql_query_batch(contracts::AckSqlQueryBatchRequest request) {
  auto finding = find_running_job(std::move(request.job_id));
  const std::shared_ptr<ActiveSqlJob> job = co_await std::move(finding);
  if (!job || job->generation != request.generation) co_return;
  if (job->acknowledgements->is_closed()) co_return;
  bool pending = false;
  {
    auto held = co_await job->outstanding.mutex.lock();
    pending = job->outstanding.sequences.erase(request.sequence) == 1;
  }
  if (pending) job->acknowledgements->release(1);
}

}  // namespace orvane::connections
