// ConnectionManager: the registry of live database work (sessions, editor
// sessions, prepared plans, running jobs, transaction states). Registered as
// managed state at start-up and alive until exit.
//
// This is its first form: it owns the shutdown state, the sample database
// path, and the two registries the shutdown reservation inspects (running SQL
// jobs and editor sessions) in their least form: a set of running job ids and
// a list of editor sessions that say whether they can be released. Live
// sessions, prepared plans and the editors' real state join with the
// connection manager's own subsystem.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/shutdown/shutdown_state.hpp"

namespace orvane::connections {

// An editor session as the shutdown reservation sees it: whether it may be
// released now. Its own subsystem sets the refusal while the session runs a
// query or holds an open or unconfirmed transaction.
class EditorSession {
 public:
  explicit EditorSession(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  // Allows, or refuses with the session's own error.
  Status<> check_can_release() const {
    std::lock_guard lock(mutex_);
    if (busy_) return fail(*busy_);
    return ok();
  }
  // The refusal to give while busy; none when the session is idle.
  void set_busy(std::optional<CommandError> refusal) {
    std::lock_guard lock(mutex_);
    busy_ = std::move(refusal);
  }

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  std::optional<CommandError> busy_;
};

class ConnectionManager {
 public:
  ConnectionManager() = default;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  shutdown::ShutdownState& shutdown_state() { return shutdown_; }

  // The sample SQLite database's path: a set-once cell, offered once by the
  // setup step; a value already present is kept.
  void offer_sample_database_path(std::filesystem::path path);
  std::optional<std::filesystem::path> sample_database_path() const;
  // Whether a SQLite path names the sample database (compared as normalised
  // paths).
  bool is_sample_database(const std::filesystem::path& path) const;

  // Stops new connection and editor work for close, restart and update
  // install. Refuses while a shutdown is already reserved (or confirmed,
  // unless `allow_when_confirmed`), while a SQL job runs, or with an editor
  // session's own refusal; a refusal changes nothing.
  runtime::Task<Result<shutdown::ShutdownReservation>> reserve_application_shutdown(bool allow_when_confirmed);
  // Held while one profile is connected, reset or disconnected (exclusive).
  runtime::Task<Result<shutdown::LifecycleGuard>> lock_profile_change(std::string profile_id);
  // Held while an editor session of the profile is opened or released
  // (shared).
  runtime::Task<Result<shutdown::LifecycleGuard>> lock_editor_lifecycle(std::string profile_id);

  // Running SQL jobs by id (the run pipeline registers and removes them).
  void add_running_job(const std::string& job_id);
  void remove_running_job(const std::string& job_id);
  std::size_t running_job_count() const;

  // Editor sessions by id.
  void add_editor_session(std::shared_ptr<EditorSession> session);
  void remove_editor_session(const std::string& session_id);

 private:
  // Under the reservation's exclusive hold: whether anything still runs.
  Status<> check_nothing_running() const;

  shutdown::ShutdownState shutdown_;
  mutable std::mutex sample_mutex_;
  std::optional<std::filesystem::path> sample_path_;
  mutable std::mutex work_mutex_;
  std::set<std::string> running_jobs_;
  std::map<std::string, std::shared_ptr<EditorSession>> editor_sessions_;
};

}  // namespace orvane::connections
