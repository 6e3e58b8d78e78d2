// Tracked child processes and the exit sequence's first two steps: a kill
// reaches the child's whole process group (also after the leader has exited
// but is unreaped), a reaped child's id is never signalled again even when
// the system has given it to another process, and the fix-run and backup-job
// registries are cancelled and stopped as the exit sequence needs.
#include "core/processes/tracked_child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/exit.hpp"
#include "core/agents/fix_runs.hpp"
#include "core/backups/backup_jobs.hpp"
#include "profile_store_test_support.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::processes::SpawnOptions;
using orvane::processes::TrackedChild;
using orvane::profiles::test_support::TempFolder;
using orvane::runtime::test_support::eventually;

std::shared_ptr<TrackedChild> spawn(const std::string& program, std::vector<std::string> arguments) {
  auto child = TrackedChild::spawn(SpawnOptions{program, std::move(arguments)});
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return child.ok() ? *child : nullptr;
}

// A shell whose background sleep writes its own id to `pid_file`; the shell
// then either waits as well or exits at once (leaving its group behind).
std::shared_ptr<TrackedChild> shell_with_background_sleep(const std::filesystem::path& pid_file, bool shell_waits) {
  std::string script = "sleep 100 & echo $! > '" + pid_file.string() + "'";
  if (shell_waits) script += "; sleep 100";
  return spawn("/bin/sh", {"-c", script});
}

std::optional<pid_t> read_pid(const std::filesystem::path& pid_file) {
  std::ifstream file(pid_file);
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The process state letter from /proc; none when the process is gone.
std::optional<char> state_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

bool is_dead(pid_t pid) {
  auto state = state_of(pid);
  return !state || *state == 'Z' || *state == 'X';
}

pid_t background_pid(const std::filesystem::path& pid_file) {
  std::optional<pid_t> pid;
  EXPECT_TRUE(eventually([&] { return (pid = read_pid(pid_file)).has_value(); }));
  return pid.value_or(0);
}

TEST(TrackedChildTest, kill_tree_stops_the_child_and_everything_in_its_group) {
  TempFolder folder;
  auto child = shell_with_background_sleep(folder / "bg.pid", true);
  ASSERT_TRUE(child);
  const pid_t background = background_pid(folder / "bg.pid");
  ASSERT_GT(background, 0);
  EXPECT_EQ(::getpgid(background), child->pid());  // the child leads its own group
  EXPECT_NE(::getpgid(0), child->pid());

  EXPECT_TRUE(child->kill_tree());
  EXPECT_EQ(child->wait(), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return is_dead(background); }));
}

TEST(TrackedChildTest, kill_tree_reaches_the_group_of_an_exited_but_unreaped_leader) {
  TempFolder folder;
  auto child = shell_with_background_sleep(folder / "bg.pid", false);
  ASSERT_TRUE(child);
  const pid_t background = background_pid(folder / "bg.pid");
  ASSERT_TRUE(eventually([&] { return state_of(child->pid()) == 'Z'; }));
  EXPECT_FALSE(is_dead(background));

  EXPECT_TRUE(child->kill_tree());
  EXPECT_TRUE(eventually([&] { return is_dead(background); }));
  EXPECT_EQ(child->wait(), 0);  // the shell itself had ended normally
}

// The fault this guards against: killing "-pid" after the child was reaped
// hits whatever process group now has that id. The test gives the id to a
// new process on purpose (through ns_last_pid, when it may be written).
TEST(TrackedChildTest, a_reaped_child_is_never_signalled_even_when_its_id_is_reused) {
  auto first = spawn("/bin/true", {});
  ASSERT_TRUE(first);
  const pid_t reused = first->pid();
  EXPECT_EQ(first->wait(), 0);
  EXPECT_FALSE(first->kill_tree());

  std::shared_ptr<TrackedChild> bystander;
  for (int attempt = 0; attempt < 50 && !bystander; ++attempt) {
    std::ofstream last_pid("/proc/sys/kernel/ns_last_pid");
    if (!(last_pid << (reused - 1) << std::flush)) GTEST_SKIP() << "ns_last_pid cannot be written here";
    last_pid.close();
    auto candidate = spawn("/bin/sleep", {"100"});
    ASSERT_TRUE(candidate);
    if (candidate->pid() == reused) bystander = candidate;  // others are killed and reaped when dropped
  }
  if (!bystander) GTEST_SKIP() << "the id was taken by another process first";
  ASSERT_EQ(::getpgid(bystander->pid()), reused);

  EXPECT_FALSE(first->kill_tree());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(bystander->try_wait().has_value()) << "the process that got the reused id was signalled";
}

TEST(ExitProcessStepsTest, fix_runs_are_cancelled_and_killed_and_keep_their_process) {
  orvane::agents::FixRuns runs;
  auto running = std::make_shared<orvane::agents::FixRun>();
  running->process = spawn("/bin/sleep", {"100"});
  auto idle = std::make_shared<orvane::agents::FixRun>();
  runs.runs = {{"running", running}, {"idle", idle}};

  orvane::app::exit::stop_fix_runs(runs);
  EXPECT_TRUE(running->cancel.is_cancelled());
  EXPECT_TRUE(idle->cancel.is_cancelled());
  ASSERT_TRUE(running->process);
  EXPECT_EQ(running->process->wait(), 128 + SIGKILL);
}

TEST(ExitProcessStepsTest, backup_jobs_are_cancelled_and_their_process_is_taken_and_killed) {
  orvane::backups::BackupJobs jobs;
  auto running = std::make_shared<orvane::backups::BackupJob>();
  auto process = spawn("/bin/sleep", {"100"});
  running->process = process;
  auto empty_slot = std::make_shared<orvane::backups::BackupJob>();
  jobs.jobs = {{"running", running}, {"empty", empty_slot}};

  orvane::app::exit::stop_backup_jobs(jobs);
  EXPECT_TRUE(running->cancel.is_cancelled());
  EXPECT_TRUE(empty_slot->cancel.is_cancelled());
  EXPECT_FALSE(running->process);
  EXPECT_FALSE(empty_slot->process);
  EXPECT_EQ(process->wait(), 128 + SIGKILL);
}

}  // namespace
