// ActiveSqlJob: run state, row admission and the statement clock (see
// active_sql_job.hpp).
#include "core/connections/active_sql_job.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/runtime/timer.hpp"

namespace orvane::connections {

bool is_final_job_state(SqlJobState state) {
  return state == SqlJobState::cancelled || state == SqlJobState::completed || state == SqlJobState::failed;
}

namespace {

// The transition rule: from a state that is not final, only to a later
// state. States are declared in the order pending, running, cancelling,
// cancelled, completed, failed, so "later" gives exactly the table: pending
// to anything else; running to cancelling or a final state; cancelling to a
// final state.
bool allowed(SqlJobState current, SqlJobState next) { return !is_final_job_state(current) && next > current; }

}  // namespace

ActiveSqlJob::ActiveSqlJob(std::string generation_in, EditorSession session_in, std::size_t acknowledgement_window,
                           SqlJobState initial_state, std::optional<std::uint64_t> row_limit_in)
    : session(std::move(session_in)),
      generation(std::move(generation_in)),
      row_limit(row_limit_in),
      acknowledgements(std::make_shared<runtime::Semaphore>(acknowledgement_window)),
      state_(initial_state) {}

ActiveSqlJob::ActiveSqlJob(EditorSession session_in, std::shared_ptr<EditorRunCapture> capture_in,
                           std::size_t acknowledgement_window)
    : ActiveSqlJob(session_in.generation(), session_in, acknowledgement_window, SqlJobState::pending, std::nullopt) {
  capture = std::move(capture_in);
}

runtime::Task<SqlJobState> ActiveSqlJob::state() {
  auto held = co_await state_mutex_.lock();
  co_return state_.load();
}

SqlJobState ActiveSqlJob::state_now() const { return state_.load(); }

runtime::Task<bool> ActiveSqlJob::transition(SqlJobState next) {
  auto held = co_await state_mutex_.lock();
  if (!allowed(state_.load(), next)) co_return false;
  state_.store(next);
  co_return true;
}

runtime::Task<bool> ActiveSqlJob::request_cancellation() {
  const bool moved = co_await transition(SqlJobState::cancelling);
  if (moved) cancellation.cancel();
  co_return moved;
}

bool ActiveSqlJob::admit_row() {
  if (!row_limit.has_value()) {
    admitted_rows_.fetch_add(1);
    return true;
  }
  std::uint64_t admitted = admitted_rows_.load();
  while (admitted < *row_limit) {
    if (admitted_rows_.compare_exchange_weak(admitted, admitted + 1)) return true;
  }
  row_limit_reached.store(true);
  return false;
}

contracts::RowBudget ActiveSqlJob::row_budget() const {
  if (full_values.load()) return contracts::RowBudget::unlimited();
  return contracts::RowBudget::editor();
}

std::optional<std::uint64_t> ActiveSqlJob::value_byte_limit() const {
  if (full_values.load()) return std::nullopt;
  return contracts::kEditorValueByteLimit;
}

void ActiveSqlJob::statement_clock(bool start) {
  std::lock_guard lock(deadline_mutex_);
  if (start && statement_timeout.has_value()) {
    deadline_ = std::chrono::steady_clock::now() + *statement_timeout;
  } else {
    deadline_.reset();
  }
}

bool ActiveSqlJob::statement_timed_out() {
  if (timed_out_.load()) return true;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  {
    std::lock_guard lock(deadline_mutex_);
    deadline = deadline_;
  }
  if (deadline.has_value() && std::chrono::steady_clock::now() >= *deadline) {
    timed_out_.store(true);
    return true;
  }
  return false;
}

runtime::Task<void> ActiveSqlJob::statement_deadline_passed() {
  if (!statement_timeout.has_value()) {
    // Never finishes; each sleep stays cancellable by the race that awaits
    // this (Asio cancels the losing branch's timer).
    for (;;) co_await runtime::sleep_for(std::chrono::hours(1));
  }
  for (;;) {
    if (statement_timed_out()) co_return;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    {
      std::lock_guard lock(deadline_mutex_);
      deadline = deadline_;
    }
    const auto now = std::chrono::steady_clock::now();
    auto wake = now + kDeadlinePoll;
    if (deadline.has_value()) wake = std::min(wake, *deadline);
    const std::chrono::steady_clock::duration pause = wake > now ? wake - now : std::chrono::steady_clock::duration{0};
    co_await runtime::sleep_for(pause);
  }
}

std::string timeout_seconds_text(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout.has_value() || timeout->count() <= 0) return "0";
  const auto millis = static_cast<std::uint64_t>(timeout->count());
  const std::uint64_t whole = millis / 1000;
  std::uint64_t fraction = millis % 1000;
  if (fraction == 0) return fmt::format("{}", whole);
  std::string digits = fmt::format("{:03}", fraction);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return fmt::format("{}.{}", whole, digits);
}

std::string ActiveSqlJob::timeout_message() const {
  return fmt::format("The statement ran longer than the {}-second statement timeout and was stopped.",
                     timeout_seconds_text(statement_timeout));
}

}  // namespace orvane::connections
