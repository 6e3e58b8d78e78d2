// One run of a secret manager's tool on the blocking pool.
#include "core/connection_security/secret_tool.hpp"

#include <fmt/format.h>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>

#include "core/runtime/runtime.hpp"
#include "core/ssh_tunnel/io_reason.hpp"
#include "core/system/child_process.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connection_security::secret_source {
namespace {

std::atomic<std::chrono::milliseconds::rep> g_time_limit_override{0};

std::chrono::milliseconds tool_time_limit() {
  const auto override_ms = g_time_limit_override.load();
  return override_ms > 0 ? std::chrono::milliseconds(override_ms) : std::chrono::milliseconds(kToolTimeLimit);
}

CommandError unavailable(std::string message) {
  return {CommandErrorCode::connection_secret_unavailable, std::move(message)};
}

// The run on a pool thread; its outcome waits here for the awaiting task,
// which may be gone by then.
class ToolRun final : public runtime::PoolJob {
 public:
  explicit ToolRun(child_process::RunRequest request) : request_(std::move(request)) {
    request_.abandoned = &abandoned_;
    // The runtime's stop waits for every pool thread before it ends the
    // awaiting task: a tool waiting for an unlock must not hold the exit for
    // the rest of its time limit.
    request_.give_up = [] { return runtime::Runtime::shared().is_shut_down(); };
  }
  void run() noexcept override {
    try {
      outcome_.emplace(child_process::run_program(request_));
    } catch (...) {
      // Only memory exhaustion can get here; reported as a failed start.
      outcome_.emplace(fail(std::make_error_code(std::errc::not_enough_memory)));
    }
  }
  void abandon() { abandoned_.store(true); }
  std::optional<Result<child_process::RunOutcome, std::error_code>>& outcome() { return outcome_; }

 private:
  std::atomic<bool> abandoned_{false};
  child_process::RunRequest request_;
  std::optional<Result<child_process::RunOutcome, std::error_code>> outcome_;
};

// Tells the run to stop when the awaiting task is cancelled (Asio's
// per-operation cancellation, as when it loses a race against a timer) or
// goes away before the run ends.
class AbandonWithTask {
 public:
  AbandonWithTask(std::shared_ptr<ToolRun> run, boost::asio::cancellation_slot slot)
      : run_(std::move(run)), slot_(slot) {
    if (slot_.is_connected()) {
      slot_.assign([run = run_](boost::asio::cancellation_type) { run->abandon(); });
    }
  }
  ~AbandonWithTask() {
    if (slot_.is_connected()) slot_.clear();
    run_->abandon();
  }
  AbandonWithTask(const AbandonWithTask&) = delete;
  AbandonWithTask& operator=(const AbandonWithTask&) = delete;

 private:
  std::shared_ptr<ToolRun> run_;
  boost::asio::cancellation_slot slot_;
};

}  // namespace

namespace testing {
void set_tool_time_limit(std::chrono::milliseconds limit) { g_time_limit_override.store(limit.count()); }
}  // namespace testing

runtime::Task<Result<Secret>> run_cli(SecretManager manager, SecretCommand command) {
  const std::string_view label = secret_manager_tool_label(manager);
  const std::optional<std::filesystem::path> program = find_program(secret_manager_program(manager));
  if (!program) {
    co_return fail(unavailable(fmt::format("{} is not installed, or Orvane cannot find it. {}", label,
                                           secret_manager_install_hint(manager))));
  }

  child_process::RunRequest request;
  request.program = *program;
  request.arguments = std::move(command.arguments);
  if (manager == SecretManager::aws_secrets_manager) request.environment.emplace_back("AWS_PAGER", "");
  const std::chrono::milliseconds limit = tool_time_limit();
  request.time_limit = limit;
  request.output_limit = kToolOutputLimit + 1;
  request.error_limit = kToolErrorLimit;

  auto run = std::make_shared<ToolRun>(std::move(request));
  const boost::asio::cancellation_state cancellation = co_await boost::asio::this_coro::cancellation_state;
  std::optional<std::string> dropped;
  {
    const AbandonWithTask abandon_with_task(run, cancellation.slot());
    dropped = co_await runtime::Runtime::shared().run_on_pool(run);
  }
  if (dropped || !run->outcome()) {
    // The application is closing: the pool no longer takes work.
    co_return fail(unavailable(fmt::format("Orvane could not start {}: {}.", program->string(),
                                           dropped.value_or("the application is closing"))));
  }
  auto& started = *run->outcome();
  if (!started) {
    co_return fail(unavailable(fmt::format("Orvane could not start {}: {}.", program->string(),
                                           ssh_tunnel::io_reason(started.error()))));
  }

  child_process::RunOutcome& outcome = started.value();
  if (outcome.ending == child_process::Ending::timed_out || outcome.ending == child_process::Ending::abandoned) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    co_return fail(unavailable(fmt::format(
        "{} did not answer within {} seconds. Unlock it or finish signing in, then connect again.", label, seconds)));
  }
  if (outcome.ending == child_process::Ending::wait_failed || !outcome.exited_normally || outcome.exit_code != 0) {
    co_return fail(cli_failure(manager, text::to_utf8_lossy(outcome.standard_error)));
  }
  if (outcome.output_truncated || outcome.standard_output.size() > kToolOutputLimit) {
    co_return fail(unavailable(fmt::format("{} printed more than a password. Point the reference at one field.", label)));
  }
  if (!text::is_valid_utf8(outcome.standard_output.text())) {
    co_return fail(unavailable(fmt::format("{} returned a value that is not text.", label)));
  }
  co_return std::move(outcome.standard_output);
}

}  // namespace orvane::connection_security::secret_source
