// The server notice buffer of one PostgreSQL connection.
//
// The connection's driver task pushes every notice the server raises
// (NOTICE, WARNING, INFO, ...); the statement runner clears the buffer before
// a statement and takes what was collected after it, and the taken list
// becomes that statement's notices. A noisy statement costs at most
// `kMaxNotices` stored texts of at most `kMaxNoticeBytes` bytes plus the
// ellipsis; further notices only raise a counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::sql_run_feedback {

// The fields of one notice message that are shown to the user.
struct PostgresNotice {
  std::string severity;  // "NOTICE", "WARNING", "INFO", ...
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
};

// "{severity}: {message}", then "\nDETAIL: {detail}" and "\nHINT: {hint}"
// when present. Other notice fields are not shown.
std::string postgres_notice_text(const PostgresNotice& notice);

// Shared between the driver task (push) and the statement runner (clear,
// take). The mutex is held only for the list operations, never across a
// wait.
class PostgresNotices {
 public:
  static constexpr std::size_t kMaxNotices = 100;
  static constexpr std::size_t kMaxNoticeBytes = 4096;

  // Adds one notice text, cut to kMaxNoticeBytes at a character boundary
  // with "…" appended; once kMaxNotices are held, only counts it.
  void push(std::string text);
  // The notices collected since the last take or clear, oldest first, with a
  // closing "…and N more not shown." line when some were dropped; leaves the
  // buffer empty.
  std::vector<std::string> take();
  // Drops the collected notices and the dropped count.
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> notices_;
  std::uint64_t dropped_ = 0;
};

}  // namespace orvane::sql_run_feedback
