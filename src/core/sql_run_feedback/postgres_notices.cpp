#include "core/sql_run_feedback/postgres_notices.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

namespace orvane::sql_run_feedback {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence
// and marks the cut with an ellipsis; a text within the limit is kept whole.
void cut_at_char_boundary(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t end = limit;
  // text[limit] exists: if it continues a sequence, that sequence started
  // before the limit and must go with it.
  while (end > 0 && is_continuation_byte(text[end])) --end;
  text.resize(end);
  text.append(kEllipsis);
}

}  // namespace

std::string postgres_notice_text(const PostgresNotice& notice) {
  std::string text = fmt::format("{}: {}", notice.severity, notice.message);
  if (notice.detail) {
    text += "\nDETAIL: ";
    text += *notice.detail;
  }
  if (notice.hint) {
    text += "\nHINT: ";
    text += *notice.hint;
  }
  return text;
}

void PostgresNotices::push(std::string text) {
  std::lock_guard lock(mutex_);
  if (notices_.size() >= kMaxNotices) {
    if (dropped_ < std::numeric_limits<std::uint64_t>::max()) ++dropped_;
    return;
  }
  cut_at_char_boundary(text, kMaxNoticeBytes);
  notices_.push_back(std::move(text));
}

std::vector<std::string> PostgresNotices::take() {
  std::vector<std::string> taken;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    taken.swap(notices_);
    dropped = std::exchange(dropped_, 0);
  }
  if (dropped > 0) taken.push_back(fmt::format("{}and {} more not shown.", kEllipsis, dropped));
  return taken;
}

void PostgresNotices::clear() {
  std::vector<std::string> dropped_notices;
  {
    std::lock_guard lock(mutex_);
    dropped_notices.swap(notices_);
    dropped_ = 0;
  }
}

}  // namespace orvane::sql_run_feedback
