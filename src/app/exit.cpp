// The exit sequence (see exit.hpp).
#include "app/exit.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "commands/offload.hpp"
#include "core/agents/fix_runs.hpp"
#include "core/backups/backup_jobs.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/workspace_saves.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/session_recorder/recorder_sessions.hpp"
#include "core/usage_counts/usage_counts.hpp"

namespace orvane::app::exit {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettleLimit = 3500ms;
constexpr auto kStoreLaneLimit = 3500ms;
constexpr auto kReportsLimit = 3s;
constexpr auto kCrashFlushLimit = 2000ms;

// Counts the steps still running; the last one to end opens `finished`.
struct Tally {
  std::atomic<std::size_t> remaining;
  std::shared_ptr<runtime::detail::OpenEvent> finished = runtime::detail::make_open_event();
  // When the last step ended (steady clock ticks): on a loaded machine the
  // waiter may see the event only after its own deadline has passed, so
  // lateness is judged by this time, not by which wake-up came first.
  std::atomic<std::chrono::steady_clock::rep> finished_at{0};
};

runtime::Task<void> run_step(Step step, std::shared_ptr<Tally> tally) {
  try {
    co_await std::move(step);
  } catch (...) {
    // A failed step ends only itself.
  }
  if (tally->remaining.fetch_sub(1) == 1) {
    tally->finished_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
    runtime::detail::fire_open_event(*tally->finished);
  }
}

// a. Saves in flight settle, then store work queued before the exit runs to
// its end (the lane is taken and given back at once).
Step settle_pending_saves() {
  co_await profiles::WORKSPACE_SAVES.settled(kSettleLimit);
  co_await offload::store_lane().wait_free(kStoreLaneLimit);
}

// b.
Step finish_recordings(std::shared_ptr<session_recorder::RecorderSessions> sessions) {
  if (!sessions) co_return;
  co_await session_recorder::finish_running(sessions->drain());
}

// c. The upload is left behind after its limit; it owns what it uses.
// (g++ 12 destroys a temporary closure with a non-trivial capture twice when
// it sits in a co_await expression, so the jobs are named locals.)
Step flush_usage_counts(std::shared_ptr<usage_counts::UsageCounts> counts) {
  if (!counts) co_return;
  auto flush = [counts] { counts->flush(); };
  co_await offload::blocking(std::move(flush));
  auto send = [counts] { counts->send_due_reports(); };
  auto sending = offload::blocking(std::move(send));
  co_await runtime::with_time_limit(std::move(sending), kReportsLimit);
}

void flush_crash_client(usage_counts::CrashReporting& reporting) {
  if (reporting.has_client()) reporting.flush(kCrashFlushLimit);
}

// d.
Step flush_crash_reports(std::shared_ptr<usage_counts::CrashReporting> reporting) {
  if (!reporting) co_return;
  auto flush = [reporting] { flush_crash_client(*reporting); };
  co_await offload::blocking(std::move(flush));
}

}  // namespace

runtime::Task<bool> within(std::vector<Step> steps, std::chrono::steady_clock::duration limit) {
  if (steps.empty()) co_return true;
  // The clock starts before any step does: a step with a time limit of its
  // own as long as ours then always ends after our deadline, so a step held
  // to its own limit is reported as late however the steps are scheduled.
  const auto started = std::chrono::steady_clock::now();
  auto tally = std::make_shared<Tally>();
  tally->remaining.store(steps.size());
  auto& shared = runtime::Runtime::shared();
  for (Step& step : steps) shared.spawn(run_step(std::move(step), tally));

  if (limit > std::chrono::steady_clock::time_point::max() - started) {
    co_await runtime::detail::wait_opened(tally->finished, nullptr);
    co_return true;
  }
  const auto spent = std::chrono::steady_clock::now() - started;
  const auto left = spent < limit ? limit - spent : std::chrono::steady_clock::duration::zero();
  auto waiting = runtime::detail::wait_opened_for(tally->finished, left);
  const bool opened = co_await std::move(waiting);
  if (!opened) co_return false;
  const std::chrono::steady_clock::time_point ended{std::chrono::steady_clock::duration(tally->finished_at.load())};
  co_return ended - started <= limit;
}

void stop_fix_runs(agents::FixRuns& runs) {
  std::lock_guard map_lock(runs.mutex);
  for (const auto& [id, run] : runs.runs) {
    run->cancel.cancel();
    std::shared_ptr<processes::TrackedChild> process;
    {
      std::lock_guard slot_lock(run->process_mutex);
      process = run->process;  // the slot keeps it
    }
    agents::fix_launcher::kill_tree(process);
  }
}

void stop_backup_jobs(backups::BackupJobs& jobs) {
  std::lock_guard map_lock(jobs.mutex);
  for (const auto& [id, job] : jobs.jobs) {
    job->cancel.cancel();
    std::lock_guard slot_lock(job->process_mutex);
    auto process = std::move(job->process);
    job->process.reset();
    agents::fix_launcher::kill_tree(process);
  }
}

std::string duration_text(std::chrono::nanoseconds duration) {
  // Whole units, then the fraction without trailing zeros.
  auto with_unit = [](long long count, long long per_unit, const char* unit) {
    std::string text = std::to_string(count / per_unit);
    long long rest = count % per_unit;
    if (rest != 0) {
      std::string fraction = std::to_string(rest);
      std::string digits = std::to_string(per_unit).substr(1);
      fraction.insert(0, digits.size() - fraction.size(), '0');
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit;
  };
  const long long nanos = duration.count();
  if (nanos >= 1'000'000'000) return with_unit(nanos, 1'000'000'000, "s");
  if (nanos >= 1'000'000) return with_unit(nanos, 1'000'000, "ms");
  if (nanos >= 1'000) return with_unit(nanos, 1'000, "\xC2\xB5s");
  return std::to_string(nanos) + "ns";
}

void finish(AppHandle& app) {
  if (auto runs = app.try_state<agents::FixRuns>()) stop_fix_runs(*runs);
  if (auto jobs = app.try_state<backups::BackupJobs>()) stop_backup_jobs(*jobs);

  auto crash_reporting = app.try_state<usage_counts::CrashReporting>();
  std::vector<Step> steps;
  steps.push_back(settle_pending_saves());
  steps.push_back(finish_recordings(app.try_state<session_recorder::RecorderSessions>()));
  steps.push_back(flush_usage_counts(app.try_state<usage_counts::UsageCounts>()));
  steps.push_back(flush_crash_reports(crash_reporting));
  bool in_time = true;
  try {
    in_time = runtime::Runtime::shared().block_on(within(std::move(steps), kFinalStepsLimit));
  } catch (...) {
    // The runtime has already stopped: no step could run, nothing to report.
  }
  if (!in_time) {
    const std::string line =
        fmt::format("Orvane's exit steps did not all finish in {}\n", duration_text(kFinalStepsLimit));
    std::fputs(line.c_str(), stderr);
  }

  if (auto state = app.try_state<profiles::ProfileStoreState>()) {
    if (profiles::ProfileStore* store = state->store_if_open_now()) store->checkpoint_before_exit();
  }

  if (crash_reporting) flush_crash_client(*crash_reporting);
}

}  // namespace orvane::app::exit
