// ActiveSqlJob: one running SQL job, as the connection manager sees it (the
// run pipeline owns the job's work and registers it in `running_jobs`).
//
// Its run state only moves forward:
//
//   queued -> running -> cancel_requested -> finished | failed | cancelled
//            [ActiveSqlJob::transition]
//   any non-final state -> cancel_requested     [ActiveSqlJob::request_cancellation]
//
// A final state (finished, failed, cancelled) never moves again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/connections/editor_session.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

enum class SqlJobState : std::uint8_t { queued, running, cancel_requested, finished, failed, cancelled };

// The write-journal capture of a PostgreSQL editor run, as far as the
// registry reads it.
struct EditorRunCapture {
  std::string editor_id;
  std::string session_generation;

  // (editor id, generation), the key form of `transaction_states`.
  std::pair<std::string, std::string> transaction_key() const { return {editor_id, session_generation}; }
};

class ActiveSqlJob {
 public:
  ActiveSqlJob(EditorSession session, std::shared_ptr<EditorRunCapture> capture = nullptr,
               std::size_t acknowledgement_window = 4);

  // The session the job runs on and that session's generation.
  const EditorSession session;
  const std::string generation;
  const runtime::CancellationToken cancellation;
  // Permits released by the window's batch acknowledgements; closing it
  // makes a waiting run task stop waiting.
  const std::shared_ptr<runtime::Semaphore> acknowledgements;
  const std::shared_ptr<EditorRunCapture> capture;

  // Under the state mutex: moves to `target` when it lies after the current
  // state and the current state is not final; whether it moved.
  runtime::Task<bool> transition(SqlJobState target);
  // Moves to cancel_requested; when it moved, fires the cancellation token.
  runtime::Task<bool> request_cancellation();
  SqlJobState state_now() const;

 private:
  runtime::AsyncMutex state_mutex_;
  // Written only under state_mutex_; read anywhere.
  std::atomic<SqlJobState> state_{SqlJobState::queued};
};

}  // namespace orvane::connections
