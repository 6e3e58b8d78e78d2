// ConnectionManager: the parts that exist so far (see the header).
#include "core/connections/connection_manager.hpp"

#include <functional>
#include <vector>

namespace orvane::connections {
namespace {

CommandError queries_still_running() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "Finish or cancel running SQL queries before closing, restarting, or installing an update."};
}

runtime::Task<Result<shutdown::LifecycleGuard>> enter_one(shutdown::ShutdownState& state, std::string profile_id,
                                                          bool exclusive) {
  std::vector<std::string> ids;
  ids.push_back(std::move(profile_id));
  auto guard = co_await state.enter(std::move(ids), exclusive);
  if (!guard) co_return fail(shutdown::shutdown_in_progress());
  co_return std::move(*guard);
}

}  // namespace

void ConnectionManager::offer_sample_database_path(std::filesystem::path path) {
  std::lock_guard lock(sample_mutex_);
  if (!sample_path_) sample_path_ = std::move(path);
}

std::optional<std::filesystem::path> ConnectionManager::sample_database_path() const {
  std::lock_guard lock(sample_mutex_);
  return sample_path_;
}

bool ConnectionManager::is_sample_database(const std::filesystem::path& path) const {
  auto sample = sample_database_path();
  if (!sample) return false;
  return sample->lexically_normal() == path.lexically_normal();
}

runtime::Task<Result<shutdown::ShutdownReservation>> ConnectionManager::reserve_application_shutdown(
    bool allow_when_confirmed) {
  // A named check: g++ 12 may destroy a temporary with a non-trivial
  // destructor twice when it sits in a co_await expression.
  std::function<Status<>()> may_close = [this] { return check_nothing_running(); };
  co_return co_await shutdown_.reserve(allow_when_confirmed, std::move(may_close));
}

runtime::Task<Result<shutdown::LifecycleGuard>> ConnectionManager::lock_profile_change(std::string profile_id) {
  return enter_one(shutdown_, std::move(profile_id), true);
}

runtime::Task<Result<shutdown::LifecycleGuard>> ConnectionManager::lock_editor_lifecycle(std::string profile_id) {
  return enter_one(shutdown_, std::move(profile_id), false);
}

Status<> ConnectionManager::check_nothing_running() const {
  std::vector<std::shared_ptr<EditorSession>> editors;
  {
    std::lock_guard lock(work_mutex_);
    if (!running_jobs_.empty()) return fail(queries_still_running());
    for (const auto& [id, session] : editor_sessions_) editors.push_back(session);
  }
  for (const auto& session : editors) {
    Status<> releasable = session->check_can_release();
    if (!releasable) return releasable;
  }
  return ok();
}

void ConnectionManager::add_running_job(const std::string& job_id) {
  std::lock_guard lock(work_mutex_);
  running_jobs_.insert(job_id);
}

void ConnectionManager::remove_running_job(const std::string& job_id) {
  std::lock_guard lock(work_mutex_);
  running_jobs_.erase(job_id);
}

std::size_t ConnectionManager::running_job_count() const {
  std::lock_guard lock(work_mutex_);
  return running_jobs_.size();
}

void ConnectionManager::add_editor_session(std::shared_ptr<EditorSession> session) {
  std::lock_guard lock(work_mutex_);
  editor_sessions_[session->id()] = std::move(session);
}

void ConnectionManager::remove_editor_session(const std::string& session_id) {
  std::lock_guard lock(work_mutex_);
  editor_sessions_.erase(session_id);
}

}  // namespace orvane::connections
