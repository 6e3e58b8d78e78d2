// The recorder's pure pieces that the local store uses: name cleaning, the
// comparison of two snapshots, interval rows, the baseline encoding and the
// statement facts.
#include <algorithm>
#include <cctype>

#include "core/session_recorder/recording.hpp"
#include "core/text/unicode.hpp"

namespace orvane::session_recorder {
namespace {

constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxIntervalRows = 300;

// The first `count` characters of UTF-8 text (continuation bytes do not
// start a character).
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t byte_idx = 0; byte_idx < text.size(); ++byte_idx) {
    const auto byte = static_cast<unsigned char>(text[byte_idx]);
    if ((byte & 0xC0) != 0x80) {
      if (chars == count) return std::string(text.substr(0, byte_idx));
      ++chars;
    }
  }
  return std::string(text);
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& letter : lowered) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  return lowered;
}

}  // namespace

std::optional<std::string> clean_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_space(*name);
  if (trimmed.empty()) return std::nullopt;
  return first_chars(trimmed, kMaxNameChars);
}

SnapshotDiff diff(const WorkloadSnapshot& baseline, const WorkloadSnapshot& next) {
  SnapshotDiff result;
  bool reset = baseline.reset_marker != next.reset_marker;
  if (!reset) {
    for (const auto& [key, counters] : next.statements) {
      auto before = baseline.statements.find(key);
      if (before != baseline.statements.end() &&
          (counters.calls < before->second.calls || counters.total_ms < before->second.total_ms ||
           counters.rows < before->second.rows)) {
        reset = true;
        break;
      }
    }
  }
  for (const auto& [key, counters] : next.statements) {
    StatementCounters change = counters;
    auto before = baseline.statements.find(key);
    if (!reset && before != baseline.statements.end()) {
      change.calls -= before->second.calls;
      change.total_ms -= before->second.total_ms;
      change.rows -= before->second.rows;
    }
    if (change.calls > 0) result.deltas.push_back({key, change});
  }
  if (reset) result.flags.push_back(RecordingFlag::reset);
  const bool evicted = std::any_of(baseline.statements.begin(), baseline.statements.end(),
                                   [&](const auto& entry) { return !next.statements.contains(entry.first); });
  if (evicted && !reset) result.flags.push_back(RecordingFlag::evicted);
  return result;
}

TextFacts text_facts(std::string_view sql, bool mysql_family) {
  TextFacts facts;
  const std::string_view trimmed = text::trim_unicode_space(sql);
  std::size_t word_end = 0;
  while (word_end < trimmed.size() && std::isalpha(static_cast<unsigned char>(trimmed[word_end]))) ++word_end;
  const std::string verb = lower_ascii(trimmed.substr(0, word_end));
  if (verb == "select" || verb == "insert" || verb == "update" || verb == "delete") {
    facts.verb = verb;
  } else if (verb == "with") {
    facts.verb = "select";
  } else {
    facts.verb = "other";
  }
  for (std::size_t char_idx = 0; char_idx < sql.size(); ++char_idx) {
    if (sql[char_idx] == '$' && char_idx + 1 < sql.size() &&
        std::isdigit(static_cast<unsigned char>(sql[char_idx + 1]))) {
      facts.parameterised = true;
    }
    if (mysql_family && sql[char_idx] == '?') facts.parameterised = true;
  }
  return facts;
}

}  // namespace orvane::session_recorder

namespace orvane::session_recorder::you {

std::vector<std::string> fingerprints(std::string_view sql) {
  std::vector<std::string> prints;
  std::size_t start = 0;
  while (start <= sql.size()) {
    std::size_t end = sql.find(';', start);
    if (end == std::string_view::npos) end = sql.size();
    std::string print;
    bool pending_space = false;
    for (char letter : sql.substr(start, end - start)) {
      if (std::isspace(static_cast<unsigned char>(letter))) {
        pending_space = !print.empty();
        continue;
      }
      if (pending_space) print += ' ';
      pending_space = false;
      print += static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    }
    if (!print.empty()) prints.push_back(std::move(print));
    start = end + 1;
  }
  return prints;
}

bool is_you(std::string_view sql, bool /*mysql_family*/) {
  return lower_ascii(sql).find("/* orvane") != std::string::npos;
}

}  // namespace orvane::session_recorder::you

namespace orvane::session_recorder::workload {

std::vector<std::uint8_t> encode(const WorkloadSnapshot& snapshot) {
  const std::string text = json::write(snapshot);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<WorkloadSnapshot> decode(std::span<const std::uint8_t> bytes) {
  auto snapshot = json::read_text<WorkloadSnapshot>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!snapshot) return std::nullopt;
  return std::move(snapshot).value();
}

std::vector<IntervalRow> interval_rows(const std::vector<StatementDelta>& deltas) {
  std::vector<IntervalRow> rows;
  rows.reserve(deltas.size());
  for (const StatementDelta& delta : deltas) rows.push_back({delta.key, delta.change});
  std::sort(rows.begin(), rows.end(), [](const IntervalRow& a, const IntervalRow& b) {
    if (a.counters.total_ms != b.counters.total_ms) return a.counters.total_ms > b.counters.total_ms;
    return a.key < b.key;
  });
  if (rows.size() <= kMaxIntervalRows) return rows;
  IntervalRow other{std::string(kOtherKey), {}};
  for (std::size_t row_idx = kMaxIntervalRows; row_idx < rows.size(); ++row_idx) {
    other.counters.calls += rows[row_idx].counters.calls;
    other.counters.total_ms += rows[row_idx].counters.total_ms;
    other.counters.rows += rows[row_idx].counters.rows;
  }
  rows.resize(kMaxIntervalRows);
  rows.push_back(std::move(other));
  return rows;
}

}  // namespace orvane::session_recorder::workload
