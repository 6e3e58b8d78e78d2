// Reading passwords from secret managers with real child processes: small
// fake "op", "vault" and "aws" shell scripts (our own fixtures, not the real
// tools) placed first on PATH in a temporary folder. Covers the process
// runner (arguments without a shell, /dev/null as input, the time limit and
// abandonment killing the whole process group, capped output), the tool
// messages, and resolution through the five-minute cache with forget.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "contracts/connection_request.hpp"
#include "core/connection_security/password.hpp"
#include "core/connection_security/secret_cache.hpp"
#include "core/connection_security/secret_tool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/system/child_process.hpp"

namespace orvane::connection_security {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a process is gone (or only a zombie waiting for its reaper).
bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

template <class T>
T run(runtime::Task<T> task) {
  return runtime::Runtime::shared().block_on(std::move(task));
}

class SecretTools : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/orvane-secret-tools-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    fs::create_directories(root_ / "home");
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    home_.emplace("HOME", (root_ / "home").string());
    secret_source::cache().clear();
  }
  void TearDown() override {
    secret_source::testing::set_tool_time_limit(0ms);
    secret_source::cache().clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Writes an executable /bin/sh script into the fake tool folder; every run
  // appends its arguments (one per line, then "--") to <name>.log.
  fs::path tool(const std::string& name, const std::string& body) {
    const fs::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log(name).string() << "'\n"
                        << "echo -- >> '" << log(name).string() << "'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
  }
  fs::path log(const std::string& name) const { return root_ / (name + ".log"); }
  int runs(const std::string& name) const {
    const std::string text = read_file(log(name));
    int count = 0;
    for (std::size_t at = text.find("--\n"); at != std::string::npos; at = text.find("--\n", at + 1))
      if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
  }

  fs::path root_;
  fs::path bin_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> home_;
};

// --- the process runner -------------------------------------------------

TEST_F(SecretTools, RunnerPassesArgumentsVerbatimWithNullInput) {
  const fs::path script = tool("echoer",
                               "readlink /proc/self/fd/0\n"
                               "cat\n"
                               "printf 'pager=%s set=%s\\n' \"$AWS_PAGER\" \"${AWS_PAGER+yes}\"\n"
                               "echo oops >&2\n"
                               "exit 3");
  child_process::RunRequest request;
  request.program = script;
  request.arguments = {"a b", "$(touch /tmp/x)", "'; rm -rf /", "*", "-n"};
  request.environment = {{"AWS_PAGER", ""}};
  request.time_limit = 20s;
  auto outcome = child_process::run_program(request);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->ending, child_process::Ending::exited);
  EXPECT_TRUE(outcome->exited_normally);
  EXPECT_EQ(outcome->exit_code, 3);
  EXPECT_EQ(outcome->standard_output.text(), "/dev/null\npager= set=yes\n");
  EXPECT_EQ(outcome->standard_error, "oops\n");
  EXPECT_EQ(read_file(log("echoer")), "a b\n$(touch /tmp/x)\n'; rm -rf /\n*\n-n\n--\n");
}

TEST_F(SecretTools, RunnerKillsTheWholeGroupAtTheTimeLimit) {
  const fs::path pid_file = root_ / "helper.pid";
  const fs::path script = tool("slow", "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait");
  child_process::RunRequest request;
  request.program = script;
  request.time_limit = 400ms;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = child_process::run_program(request);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->ending, child_process::Ending::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const pid_t helper = std::stoi(read_file(pid_file));
  bool ended = false;
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    ended = process_ended(helper);
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended) << "the tool's helper process outlived the run";
}

TEST_F(SecretTools, RunnerStopsWhenAbandoned) {
  const fs::path script = tool("stuck", "exec sleep 30");
  std::atomic<bool> abandoned{false};
  child_process::RunRequest request;
  request.program = script;
  request.time_limit = 30s;
  request.abandoned = &abandoned;
  std::optional<child_process::Ending> ending;
  std::thread runner([&] {
    auto outcome = child_process::run_program(request);
    if (outcome) ending = outcome->ending;
  });
  std::this_thread::sleep_for(200ms);
  const auto abandoned_at = std::chrono::steady_clock::now();
  abandoned.store(true);
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - abandoned_at, 5s);
  EXPECT_EQ(ending, child_process::Ending::abandoned);
}

TEST_F(SecretTools, RunnerReportsWhyAProgramCannotStart) {
  const fs::path not_executable = root_ / "plain";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  child_process::RunRequest request;
  request.program = not_executable;
  auto outcome = child_process::run_program(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), std::errc::permission_denied);
}

// --- one tool run -------------------------------------------------------

Result<Secret> run_tool(SecretManager manager, std::vector<std::string> arguments) {
  return run(secret_source::run_cli(manager, secret_source::SecretCommand{std::move(arguments), std::nullopt}));
}

TEST_F(SecretTools, AwsToolRunsWithAnEmptyPagerAndOthersWithTheEnvironmentUnchanged) {
  ScopedEnv pager("AWS_PAGER", "less");
  const std::string body = "printf '%s' \"pager=${AWS_PAGER-unset}\"";
  tool("aws", body);
  tool("op", body);
  auto aws = run_tool(SecretManager::aws_secrets_manager, {"x"});
  ASSERT_TRUE(aws.ok()) << aws.error().message();
  EXPECT_EQ(aws->text(), "pager=");
  auto op = run_tool(SecretManager::one_password, {"x"});
  ASSERT_TRUE(op.ok()) << op.error().message();
  EXPECT_EQ(op->text(), "pager=less");
}

TEST_F(SecretTools, ToolFailuresBecomeTheirMessages) {
  struct Case {
    SecretManager manager;
    std::string program;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      // A failed exit is explained from standard error, never from what was
      // printed on standard output.
      {SecretManager::one_password, "op", "echo hunter2\necho '[ERROR] You are not currently signed in.' >&2\nexit 1",
       "The 1Password CLI (op) is not signed in, or its sign-in has expired. Turn on the CLI integration in the "
       "1Password app, or run op signin, then connect again."},
      {SecretManager::vault, "vault", "printf 'Error reading secret/app: \\377bad\\n\\n* no handler.\\n' >&2\nexit 2",
       "The Vault CLI (vault) could not read the password: Error reading secret/app: \uFFFDbad * no handler."},
      {SecretManager::aws_secrets_manager, "aws", "echo hunter2\nkill -9 $$",
       "The AWS CLI (aws) could not read the password."},
      {SecretManager::vault, "vault", "printf 'pass\\377word'", "The Vault CLI (vault) returned a value that is not text."},
  };
  for (const auto& c : cases) {
    tool(c.program, c.body);
    auto secret = run_tool(c.manager, {"x"});
    ASSERT_FALSE(secret.ok()) << c.body;
    EXPECT_EQ(secret.error().code(), CommandErrorCode::connection_secret_unavailable);
    EXPECT_EQ(secret.error().message(), c.message) << c.body;
  }
}

TEST_F(SecretTools, OutputIsCappedAtSixtyFourKibibytes) {
  tool("op", "head -c 65536 /dev/zero | tr '\\0' 'a'");
  auto exact = run_tool(SecretManager::one_password, {});
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->size(), 65536u);

  const std::string too_much = "The 1Password CLI (op) printed more than a password. Point the reference at one field.";
  tool("op", "head -c 65537 /dev/zero | tr '\\0' 'a'");
  auto one_more = run_tool(SecretManager::one_password, {});
  ASSERT_FALSE(one_more.ok());
  EXPECT_EQ(one_more.error().message(), too_much);

  // A tool printing a whole document is read to its end and refused at once,
  // not left blocked on a full pipe until the time limit.
  tool("op", "head -c 20000000 /dev/zero");
  const auto started = std::chrono::steady_clock::now();
  auto huge = run_tool(SecretManager::one_password, {});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), too_much);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // The same for a tool that fills standard error before failing: its
  // complaint is explained, not taken for a tool that never answers.
  tool("op", "head -c 20000000 /dev/zero | tr '\\0' 'e' >&2\nexit 1");
  const auto complaint_started = std::chrono::steady_clock::now();
  auto complaint = run_tool(SecretManager::one_password, {});
  ASSERT_FALSE(complaint.ok());
  EXPECT_TRUE(complaint.error().message().starts_with("The 1Password CLI (op) could not read the password: eeee"))
      << complaint.error().message().substr(0, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - complaint_started, 20s);
}

TEST_F(SecretTools, SlowToolHitsTheTimeLimit) {
  secret_source::testing::set_tool_time_limit(500ms);
  tool("vault", "exec sleep 30");
  auto secret = run_tool(SecretManager::vault, {"kv"});
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message(),
            "The Vault CLI (vault) did not answer within 1 seconds. Unlock it or finish signing in, then connect "
            "again.");
}

TEST_F(SecretTools, CancelledReadEndsTheToolAtOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  const fs::path pid_file = root_ / "tool.pid";
  tool("op", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  std::promise<std::size_t> winner;
  const auto started = std::chrono::steady_clock::now();
  // A strand: Asio's cancellation signals are not thread-safe on their own.
  boost::asio::co_spawn(
      boost::asio::make_strand(runtime::Runtime::shared().executor()),
      []() -> runtime::Task<std::size_t> {
        auto read = secret_source::run_cli(SecretManager::one_password, {{"read"}, std::nullopt});
        const auto first = co_await (std::move(read) || runtime::sleep_for(300ms));
        co_return first.index();
      }(),
      [&winner](std::exception_ptr error, std::size_t index) {
        if (error)
          winner.set_exception(error);
        else
          winner.set_value(index);
      });
  auto first = winner.get_future();
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), 1u);  // the timer won
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const pid_t pid = std::stoi(read_file(pid_file));
  bool ended = false;
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    ended = process_ended(pid);
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended) << "the tool outlived the cancelled read";
}

// Starts a read whose tool never answers, stops the shared runtime and ends
// the process: status 0 when the stop took less than 5 seconds.
[[noreturn]] void stop_runtime_while_a_tool_hangs() {
  secret_source::SecretCommand command{{"read"}, std::nullopt};
  runtime::Runtime::shared().spawn([](secret_source::SecretCommand command) -> runtime::Task<void> {
    (void)co_await secret_source::run_cli(SecretManager::one_password, std::move(command));
  }(std::move(command)));
  std::this_thread::sleep_for(500ms);
  const auto stopping = std::chrono::steady_clock::now();
  runtime::Runtime::shared().shutdown();
  std::_Exit(std::chrono::steady_clock::now() - stopping < 5s ? 0 : 1);
}

// The runtime's stop joins the blocking pool before it ends the tasks that
// wait on it, so a tool waiting for an unlock once held the application's
// exit for the rest of its time limit. Run in a child process: it stops the
// shared runtime.
TEST_F(SecretTools, runtime_stop_ends_a_hung_tool_instead_of_waiting_for_it) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  secret_source::testing::set_tool_time_limit(20s);
  tool("op", "exec sleep 30");
  EXPECT_EXIT(stop_runtime_while_a_tool_hangs(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretTools, MissingOrUnstartableTool) {
  ScopedEnv only_ours("PATH", bin_.string());
  if (secret_source::find_program("op")) GTEST_SKIP() << "a real op is installed in a fixed folder";
  auto missing = run_tool(SecretManager::one_password, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "The 1Password CLI (op) is not installed, or Orvane cannot find it. Install the 1Password CLI and turn on "
            "its 1Password app integration.");

  std::ofstream(bin_ / "op") << "#!/bin/sh\n";
  auto unstartable = run_tool(SecretManager::one_password, {});
  ASSERT_FALSE(unstartable.ok());
  EXPECT_EQ(unstartable.error().message(), "Orvane could not start " + (bin_ / "op").string() + ": permission denied.");
}

// --- resolution with the cache -----------------------------------------

Result<std::optional<Secret>> resolve(std::string source, std::string reference) {
  return run(resolve_secret(std::move(source), std::move(reference)));
}

TEST_F(SecretTools, NoSourceRunsNothing) {
  tool("op", "echo should-not-run");
  for (std::string source : {"", "   "}) {
    auto resolved = resolve(source, "op://Vault/Item/password");
    ASSERT_TRUE(resolved.ok());
    EXPECT_FALSE(resolved->has_value());
  }
  auto unknown = resolve("Vault", "secret/app#password");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "Orvane does not know the secret manager \u201cVault\u201d. Choose 1Password, Vault or AWS Secrets Manager.");
  auto blank = resolve("1password", "  ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "Enter what to read from the secret manager.");
  EXPECT_EQ(runs("op"), 0);
}

TEST_F(SecretTools, ReadsEachToolsPassword) {
  tool("op", "printf 'op-secret'");
  tool("vault", "printf 'vault secret \\n\\n'");
  tool("aws", "printf '{\"username\":\"app\",\"password\":\"aws-secret\"}\\n'");

  auto op = resolve("1password", " op://Vault/Item/password ");
  ASSERT_TRUE(op.ok()) << op.error().message();
  EXPECT_EQ((*op)->text(), "op-secret");
  EXPECT_EQ(read_file(log("op")), "read\n--no-newline\nop://Vault/Item/password\n--\n");

  auto vault = resolve("vault", "https://127.0.0.1:8200/secret/app/db#pw");
  ASSERT_TRUE(vault.ok()) << vault.error().message();
  EXPECT_EQ((*vault)->text(), "vault secret \n");
  EXPECT_EQ(read_file(log("vault")), "kv\nget\n-field=pw\n-address=https://127.0.0.1:8200\nsecret/app/db\n--\n");

  auto aws = resolve("aws-secrets-manager", "prod/app/db#password");
  ASSERT_TRUE(aws.ok()) << aws.error().message();
  EXPECT_EQ((*aws)->text(), "aws-secret");
  EXPECT_EQ(read_file(log("aws")),
            "secretsmanager\nget-secret-value\n--secret-id\nprod/app/db\n--query\nSecretString\n--output\ntext\n--\n");
}

TEST_F(SecretTools, CachedSecretIsServedUntilForgotten) {
  tool("op", "printf 'first'");
  tool("aws", "printf 'aws-value'");
  auto first = resolve("1password", "op://Vault/Item/password");
  ASSERT_TRUE(first.ok());

  // The tool would now say something else: the cache answers.
  tool("op", "printf 'second'");
  auto cached = resolve(" 1password ", "  op://Vault/Item/password\t");
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ((*cached)->text(), "first");
  EXPECT_EQ(runs("op"), 1);

  // The same text under another manager is another entry.
  auto other_manager = resolve("aws-secrets-manager", "op://Vault/Item/password");
  ASSERT_TRUE(other_manager.ok()) << other_manager.error().message();
  EXPECT_EQ((*other_manager)->text(), "aws-value");
  EXPECT_EQ(runs("aws"), 1);
  EXPECT_EQ(secret_source::cache().size(), 2u);

  // A refusal for another reason keeps the secret.
  forget_rejected_password("1password", "op://Vault/Item/password",
                           CommandError(CommandErrorCode::connection_timeout, "The connection attempt timed out."));
  EXPECT_EQ((*resolve("1password", "op://Vault/Item/password"))->text(), "first");

  // A refused password is read again on the next attempt.
  forget_rejected_password(" 1password", " op://Vault/Item/password ",
                           CommandError(CommandErrorCode::connection_authentication_failed, "refused"));
  auto again = resolve("1password", "op://Vault/Item/password");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->text(), "second");
  EXPECT_EQ(runs("op"), 2);
  EXPECT_EQ(secret_source::cache().size(), 2u);
}

TEST_F(SecretTools, FailedReadCachesNothing) {
  tool("aws", "printf '{\"user\":\"app\"}'");
  auto missing_key = resolve("aws-secrets-manager", "prod/app/db#password");
  ASSERT_FALSE(missing_key.ok());
  EXPECT_EQ(missing_key.error().message(), "The AWS Secrets Manager secret has no text key \u201cpassword\u201d.");
  EXPECT_EQ(secret_source::cache().size(), 0u);

  tool("aws", "printf '{\"password\":\"now-there\"}'");
  auto found = resolve("aws-secrets-manager", "prod/app/db#password");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->text(), "now-there");
  EXPECT_EQ(runs("aws"), 2);
}

contracts::PostgresConnectionRequest request_with(std::optional<std::string> source, std::string reference) {
  contracts::PostgresConnectionRequest request;
  request.host = "db.example.com";
  request.port = 5432;
  request.database = "app";
  request.username = "app";
  request.password = Secret::from_text("typed");
  request.ssl_mode = "prefer";
  request.connect_timeout_seconds = 10;
  request.ssh_tunnel.emplace();
  request.ssh_tunnel->host = "bastion.example.com";
  request.ssh_tunnel->secret = Secret::from_text("ssh-secret");
  if (source) {
    request.security.emplace();
    request.security->ca_certificate_path = "/etc/ca.pem";
    request.security->password_source = *source;
    request.security->password_reference = std::move(reference);
  }
  return request;
}

TEST_F(SecretTools, RequestWithoutASourceIsUsedAsItIs) {
  tool("vault", "printf 'from-vault'");
  for (const std::optional<std::string>& source : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    const auto request = request_with(source, "secret/app#pw");
    auto resolved = run(resolve_password(request));
    ASSERT_TRUE(resolved.ok()) << resolved.error().message();
    EXPECT_FALSE(resolved->owns_copy());
    EXPECT_EQ(&resolved->request(), &request);
    EXPECT_EQ(resolved->request().password->text(), "typed");
  }
  EXPECT_EQ(runs("vault"), 0);
}

TEST_F(SecretTools, RequestNamingASourceGetsACopyWithTheSecret) {
  tool("vault", "printf 'from-vault\\n'");
  const auto request = request_with(" vault ", " secret/app#pw");
  auto resolved = run(resolve_password(request));
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  ASSERT_TRUE(resolved->owns_copy());
  const contracts::PostgresConnectionRequest& copy = resolved->request();
  // The typed password is replaced; every other field, secrets included, is copied.
  EXPECT_EQ(copy.password->text(), "from-vault");
  EXPECT_EQ(request.password->text(), "typed");
  contracts::PostgresConnectionRequest expected = request.clone();
  expected.password = Secret::from_text("from-vault");
  EXPECT_TRUE(copy == expected);
  EXPECT_EQ(copy.ssh_tunnel->secret->text(), "ssh-secret");

  // The copy names the same source: forgetting through it drops the entry.
  forget_rejected_password(copy, CommandError(CommandErrorCode::connection_timeout, "The connection attempt timed out."));
  EXPECT_EQ(secret_source::cache().size(), 1u);
  forget_rejected_password(copy, CommandError(CommandErrorCode::connection_authentication_failed, "refused"));
  EXPECT_EQ(secret_source::cache().size(), 0u);
}

TEST_F(SecretTools, ResolutionFailuresComeBeforeAnyCheckOfTheRequest) {
  tool("vault", "echo 'Error making API request. Code: 403. * permission denied' >&2; exit 2");
  // Port 0 and a blank host: still the read's failure, not the settings'.
  auto request = request_with("vault", "secret/app#pw");
  request.port = 0;
  request.host = " ";
  auto refused = run(resolve_password(request));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::connection_secret_unavailable);
  EXPECT_EQ(refused.error().message(),
            "The Vault CLI (vault) is not signed in, or its sign-in has expired. Run vault login, then connect again.");
  EXPECT_EQ(runs("vault"), 1);

  const std::vector<std::pair<contracts::PostgresConnectionRequest, std::string>> cases = [] {
    std::vector<std::pair<contracts::PostgresConnectionRequest, std::string>> built;
    built.emplace_back(request_with("Vault", "secret/app#pw"),
                       "Orvane does not know the secret manager \u201cVault\u201d. Choose 1Password, Vault or AWS "
                       "Secrets Manager.");
    built.emplace_back(request_with("vault", "http://10.0.0.5:8200/secret/app/db#password"),
                       "A Vault address on another computer must use https://, so the Vault token isn't sent in the "
                       "clear.");
    built.emplace_back(request_with("1password", "  "), "Enter what to read from the secret manager.");
    return built;
  }();
  for (const auto& [bad, message] : cases) {
    auto failed = run(resolve_password(bad));
    ASSERT_FALSE(failed.ok()) << message;
    EXPECT_EQ(failed.error().code(), CommandErrorCode::connection_secret_unavailable);
    EXPECT_EQ(failed.error().message(), message);
    // A source that cannot be read forgets nothing and fails nothing.
    forget_rejected_password(bad, CommandError(CommandErrorCode::connection_authentication_failed, "refused"));
  }
  // None of them started a tool.
  EXPECT_EQ(runs("vault"), 1);
  EXPECT_EQ(runs("op"), 0);
  EXPECT_EQ(secret_source::cache().size(), 0u);
}

TEST_F(SecretTools, TwoProfilesNamingOneSecretShareItsEntry) {
  tool("aws", "printf '{\"password\":\"shared\"}'");
  auto first = request_with("aws-secrets-manager", "prod/app/db#password");
  auto second = request_with("aws-secrets-manager", " prod/app/db#password ");
  second.host = "replica.example.com";
  ASSERT_EQ(run(resolve_password(first))->request().password->text(), "shared");
  ASSERT_EQ(run(resolve_password(second))->request().password->text(), "shared");
  EXPECT_EQ(runs("aws"), 1);
  // The server refused the secret on the second profile: both read it again.
  forget_rejected_password(second, CommandError(CommandErrorCode::connection_authentication_failed, "refused"));
  ASSERT_TRUE(run(resolve_password(first)).ok());
  EXPECT_EQ(runs("aws"), 2);
}

// --- the cache's clock ---------------------------------------------------

TEST(SecretCache, EntriesLiveThreeHundredSecondsFromTheRead) {
  using Clock = secret_source::SecretCache::Clock;
  secret_source::SecretCache cache;
  const Clock::time_point read_at = Clock::now();
  const auto key = secret_source::secret_key(SecretManager::vault, " secret/app#pw ");
  cache.insert(key, Secret::from_text("pw-1"), read_at);

  auto hit = cache.lookup(secret_source::secret_key(SecretManager::vault, "secret/app#pw"), read_at + 299s + 999ms);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->text(), "pw-1");
  EXPECT_FALSE(cache.lookup(secret_source::secret_key(SecretManager::aws_secrets_manager, "secret/app#pw"),
                            read_at + 1s));

  // A newer read replaces the entry and restarts its life.
  cache.insert(key, Secret::from_text("pw-2"), read_at + 100s);
  EXPECT_EQ(cache.lookup(key, read_at + 399s)->text(), "pw-2");
  EXPECT_FALSE(cache.lookup(key, read_at + 400s));
  EXPECT_EQ(cache.size(), 0u);

  // Any lookup purges every expired entry.
  cache.insert(key, Secret::from_text("pw-3"), read_at);
  const auto other = secret_source::secret_key(SecretManager::one_password, "op://a/b/c");
  cache.insert(other, Secret::from_text("op"), read_at + 200s);
  EXPECT_FALSE(cache.lookup(secret_source::secret_key(SecretManager::vault, "unrelated#x"), read_at + 300s));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.forget(secret_source::secret_key(SecretManager::one_password, "\u00a0op://a/b/c ")));
  EXPECT_FALSE(cache.forget(other));
}

}  // namespace
}  // namespace orvane::connection_security
