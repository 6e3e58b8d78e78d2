// ActiveSqlJob state moves (see active_sql_job.hpp).
#include "core/connections/active_sql_job.hpp"

namespace orvane::connections {
namespace {

bool is_final(SqlJobState state) {
  return state == SqlJobState::finished || state == SqlJobState::failed || state == SqlJobState::cancelled;
}

}  // namespace

ActiveSqlJob::ActiveSqlJob(EditorSession session_in, std::shared_ptr<EditorRunCapture> capture_in,
                           std::size_t acknowledgement_window)
    : session(std::move(session_in)),
      generation(session.generation()),
      acknowledgements(std::make_shared<runtime::Semaphore>(acknowledgement_window)),
      capture(std::move(capture_in)) {}

runtime::Task<bool> ActiveSqlJob::transition(SqlJobState target) {
  auto held = co_await state_mutex_.lock();
  const SqlJobState current = state_.load();
  if (is_final(current) || target <= current) co_return false;
  state_.store(target);
  co_return true;
}

runtime::Task<bool> ActiveSqlJob::request_cancellation() {
  const bool moved = co_await transition(SqlJobState::cancel_requested);
  if (moved) cancellation.cancel();
  co_return moved;
}

SqlJobState ActiveSqlJob::state_now() const { return state_.load(); }

}  // namespace orvane::connections
