// Opening a SQLite file for a profile (see sqlite_opener.hpp).
//
//   trim -> blank?            "Choose a valid SQLite database file."
//   canonical, regular file?  "The selected SQLite database file does not exist or is not a file."
//   blocking pool: open read-only (no connection mutex), sqlite_version(),
//   a read of sqlite_master (a text file or an encrypted file fails here:
//   sqlite_version() alone never reads the file), quick_check within 3 s ==
//   "ok" (any ASCII case; a check the limit interrupted counts as "ok")
//                   otherwise "Orvane could not open the SQLite database file."
#include "core/connections/sqlite_opener.hpp"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sqlite/open_file.hpp"
#include "core/sqlite/quick_check.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

CommandError blank_path() { return {CommandErrorCode::connection_invalid_input, "Choose a valid SQLite database file."}; }
CommandError not_a_file() {
  return {CommandErrorCode::connection_database_not_found,
          "The selected SQLite database file does not exist or is not a file."};
}
CommandError cannot_open() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}

bool is_ok_answer(const std::string& answer) {
  if (answer.size() != 2) return false;
  return (answer[0] == 'o' || answer[0] == 'O') && (answer[1] == 'k' || answer[1] == 'K');
}

std::uint64_t saturating_ms(Clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto remainder = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - seconds);
  const auto whole = static_cast<std::uint64_t>(seconds.count() < 0 ? 0 : seconds.count());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (whole > kMax / 1000) return kMax;
  const std::uint64_t ms = whole * 1000;
  const auto extra = static_cast<std::uint64_t>(remainder.count() < 0 ? 0 : remainder.count());
  return ms > kMax - extra ? kMax : ms + extra;
}

// The check on the blocking pool: its outcome, the version, or nothing.
class CheckJob final : public runtime::PoolJob {
 public:
  explicit CheckJob(fs::path path) : path_(std::move(path)) {}

  void run() noexcept override {
    try {
      auto connection = sqlite::open_database_file(path_, sqlite::kReadOnlyFlags);
      if (!connection) return;
      auto version = connection->query_text("SELECT sqlite_version()");
      if (!version || !*version) return;
      // Opening is lazy: this is the first read of the file's header.
      if (!connection->query_int64("SELECT count(*) FROM sqlite_master")) return;
      auto answer = sqlite::quick_check_within(*connection, std::chrono::seconds(3));
      if (!answer) return;
      if (*answer && !is_ok_answer(**answer)) return;
      version_ = std::move(**version);
    } catch (...) {
      version_.reset();
    }
  }

  std::optional<std::string> take() { return std::move(version_); }

 private:
  fs::path path_;
  std::optional<std::string> version_;
};

}  // namespace

namespace {

// The file's name as the summary's database.
std::string sqlite_shown_name(const fs::path& path) {
  std::string name = path.filename().string();
  return name.empty() || !text::is_valid_utf8(name) ? std::string("SQLite database") : name;
}

// The file's folder as the summary's host.
std::string sqlite_shown_folder(const fs::path& path) {
  std::string parent = path.parent_path().string();
  if (parent.empty()) parent = ".";
  return text::to_utf8_lossy(parent);
}

}  // namespace

std::string sqlite_display_label(const fs::path& path) {
  return contracts::connection_display_label(sqlite_shown_name(path), sqlite_shown_folder(path));
}

runtime::Task<Result<PreparedSqliteConnection>> open_sqlite_connection(Secret path_text, bool read_only) {
  const std::string_view trimmed = text::trim_unicode_space(path_text.text());
  if (trimmed.empty()) co_return fail(blank_path());
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), error);
  if (error || !fs::is_regular_file(canonical, error) || error) co_return fail(not_a_file());

  const auto started = Clock::now();
  auto job = std::make_shared<CheckJob>(canonical);
  std::optional<std::string> dropped;
  try {
    dropped = co_await runtime::Runtime::shared().run_on_pool(job);
  } catch (const runtime::Cancelled&) {
    throw;
  } catch (...) {
    co_return fail(cannot_open());
  }
  if (dropped) co_return fail(cannot_open());
  auto version = job->take();
  if (!version) co_return fail(cannot_open());

  PreparedSqliteConnection prepared;
  prepared.path = canonical;
  prepared.read_only = read_only;
  ConnectionSummaryFields fields;
  fields.engine = "sqlite";
  fields.host = sqlite_shown_folder(canonical);
  fields.database = sqlite_shown_name(canonical);
  fields.server_version = std::move(*version);
  fields.elapsed_ms = saturating_ms(Clock::now() - started);
  prepared.summary = ConnectionSummary::from_fields(std::move(fields));
  co_return prepared;
}

}  // namespace orvane::connections
