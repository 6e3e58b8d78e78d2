// The deferred integrity check and pruning.
#include "app/deferred_startup.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

#include "app/shell_control.hpp"
#include "commands/offload.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/record_pruning.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::app::deferred_startup {
namespace {

// Lets the deferred start-up run once per process, whichever of the reveal
// and the fallback (which may run at the same moment) comes first.
std::atomic<bool> STARTED{false};

runtime::Task<void> guarded_run(AppHandle& app) {
  // A fault in the blocking work ends this task only; the application runs on.
  try {
    co_await run(app);
  } catch (const offload::BlockingWorkCancelled&) {
    // The runtime is stopping: the process ends, nothing to report.
  } catch (const runtime::RuntimeStopped&) {
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "Orvane's deferred start-up failed: %s\n", fault.what());
  } catch (...) {
    std::fputs("Orvane's deferred start-up failed.\n", stderr);
  }
}

}  // namespace

void start(AppHandle& app) {
  if (STARTED.exchange(true)) return;
  runtime::Runtime::shared().spawn(guarded_run(app));
}

runtime::Task<void> run(AppHandle& app, std::chrono::milliseconds delay) {
  co_await runtime::sleep_for(delay);
  auto state = app.try_state<profiles::ProfileStoreState>();
  if (!state) co_return;

  // Waits for the store thread's result; true only when the check failed,
  // in which case the store is closed and refused from now on.
  // The jobs are named: g++ 12 destroys a lambda temporary of a co_await
  // expression twice, which would release `state` once too often.
  auto check = [state] { return state->verify_deferred_integrity(); };
  const bool damaged = co_await offload::store(std::move(check));
  if (damaged) {
    std::fputs(kIntegrityFailedLine.data(), stderr);
    if (auto shell = app.try_state<ShellControl>()) shell->reload_main_page();
    co_return;
  }
  auto prune_job = [state] {
    auto store = state->get();
    if (store) prune(**store);
  };
  co_await offload::store(std::move(prune_job));
}

void prune(profiles::ProfileStore& store) {
  (void)profiles::prune_agent_activity(store);
  (void)profiles::prune_run_tokens(store);
  (void)profiles::journal_prune(store, profiles::JournalRetention::days_30);
}

}  // namespace orvane::app::deferred_startup
