// Usage counts and crash reporting as the application shell uses them.
//
// This is their first form: the objects exist as managed state with the
// environment switch read, so that start-up, the reveal and the exit
// sequence can call them; nothing is counted, stored or sent yet. Consent,
// the day files and the report transport join with their own subsystem.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::usage_counts {

class UsageCounts {
 public:
  explicit UsageCounts(bool disabled_by_environment) : disabled_by_environment_(disabled_by_environment) {}

  bool disabled_by_environment() const { return disabled_by_environment_; }

  // Reads the usage records of the folder and keeps the report address.
  void load(const std::filesystem::path& folder, std::optional<std::string> report_url) {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    report_url_ = std::move(report_url);
  }
  // Writes pending counts to the day's file (blocking file work).
  void flush() {}
  // One sending pass over the days that are due.
  void send_due_reports() {}

 private:
  const bool disabled_by_environment_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::string> report_url_;
};

class CrashReporting {
 public:
  explicit CrashReporting(bool disabled_by_environment) : disabled_by_environment_(disabled_by_environment) {}

  bool disabled_by_environment() const { return disabled_by_environment_; }

  // Reads "crash-reporting.json" in the folder and remembers the folder.
  void load_consent(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folder_ = folder;
  }
  // Whether a crash-report client runs (never, in this form).
  bool has_client() const { return false; }
  // Sends one start-up problem ("StartupFallback", "StartupFailure") when a
  // client runs and the user consented.
  void capture_startup_problem(std::string_view /*kind*/, std::string_view /*message*/) {}
  // Delivers queued reports, waiting at most `limit`.
  void flush(std::chrono::milliseconds /*limit*/) {}

 private:
  const bool disabled_by_environment_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace orvane::usage_counts
