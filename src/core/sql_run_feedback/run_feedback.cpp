// Run feedback: error details per engine, editor offsets of error positions
// and the results of stopped runs (see run_feedback.hpp).
#include "core/sql_run_feedback/run_feedback.hpp"

#include <charconv>
#include <limits>

#include "core/sql_statements/sql_statements.hpp"

namespace orvane::sql_run_feedback {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 sequence at `index`: the lead byte's length when
// the continuation bytes are there, else 1 (an invalid byte counts as one
// character of its own).
std::size_t sequence_length(std::string_view text, std::size_t index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  if (index + length > text.size()) return 1;
  for (std::size_t next = 1; next < length; ++next) {
    if (!is_continuation(static_cast<unsigned char>(text[index + next]))) return 1;
  }
  return length;
}

// UTF-16 code units of a run of text: one per character below U+10000, two
// above (their UTF-8 form has four bytes).
std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t length = sequence_length(text, index);
    units += length == 4 ? 2 : 1;
    index += length;
  }
  return units;
}

// The byte reached after `count` characters from the start (the end of the
// text at most).
std::size_t skip_characters(std::string_view text, std::uint64_t count) {
  std::size_t index = 0;
  for (; count > 0 && index < text.size(); --count) index += sequence_length(text, index);
  return index;
}

std::optional<std::string> present(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A decimal position as the server writes it; empty when it is not one or
// does not fit 32 bits.
std::optional<std::uint32_t> parse_position(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

contracts::SqlStatementResult bare_result(const PreparedSqlInternalStatement& statement, contracts::SqlStatementStatus status) {
  contracts::SqlStatementResult result;
  result.statement_id = statement.statement_id;
  result.start_offset = statement.start_offset;
  result.end_offset = statement.end_offset;
  result.status = status;
  result.elapsed_ms = 0;
  result.rows_affected = std::nullopt;
  return result;
}

}  // namespace

std::optional<std::uint64_t> byte_offset(std::string_view statement_text, std::uint64_t start_offset,
                                         std::size_t position) {
  if (position > statement_text.size()) return std::nullopt;
  if (position < statement_text.size() && is_continuation(static_cast<unsigned char>(statement_text[position])))
    return std::nullopt;
  const std::size_t trivia = leading_sql_trivia_len(statement_text).value_or(0);
  if (position <= trivia) return start_offset;
  return start_offset + utf16_units(statement_text.substr(trivia, position - trivia));
}

std::optional<contracts::SqlStatementError> postgres_error_details(
    const std::optional<postgres_wire::ServerMessage>& server_error, std::string_view statement_text,
    std::uint64_t start_offset) {
  if (!server_error.has_value()) return std::nullopt;
  const postgres_wire::ServerMessage& server = *server_error;
  contracts::SqlStatementError details;
  details.code = present(server.code);
  details.severity = present(server.severity.empty() ? server.severity_nonlocalized : server.severity);
  details.detail = present(server.detail);
  details.hint = present(server.hint);
  details.context = present(server.where);
  // 'P' counts in the statement we sent; a position inside an internal
  // query comes as 'p' and is not ours to show.
  details.position = parse_position(server.position);
  if (details.position.has_value() && *details.position != 0) {
    const std::size_t position = skip_characters(statement_text, *details.position - 1);
    details.offset = byte_offset(statement_text, start_offset, position);
  }
  return details;
}

std::optional<std::pair<std::string, contracts::SqlStatementError>> sqlite_input_error(
    const SqliteStatementFailure& failure, std::string_view statement_text, std::uint64_t start_offset) {
  if (!failure.input_offset.has_value()) return std::nullopt;
  contracts::SqlStatementError details;
  const int reported = *failure.input_offset;
  if (reported >= 0 && static_cast<std::size_t>(reported) <= statement_text.size()) {
    const auto position = static_cast<std::size_t>(reported);
    const auto offset = byte_offset(statement_text, start_offset, position);
    if (offset.has_value()) {
      std::uint64_t characters = 0;
      for (std::size_t index = 0; index < position; index += sequence_length(statement_text, index)) ++characters;
      if (characters + 1 <= std::numeric_limits<std::uint32_t>::max())
        details.position = static_cast<std::uint32_t>(characters + 1);
      details.offset = offset;
    }
  }
  return std::pair{failure.error.message, std::move(details)};
}

std::optional<contracts::SqlStatementError> sqlserver_error_details(std::string_view statement_text,
                                                                    std::uint64_t start_offset,
                                                                    std::uint32_t line) {
  if (line == 0) return std::nullopt;
  std::size_t line_start = 0;
  for (std::uint32_t line_number = 2; line_number <= line; ++line_number) {
    const std::size_t feed = statement_text.find('\n', line_start);
    if (feed == std::string_view::npos) return std::nullopt;
    line_start = feed + 1;
  }
  std::size_t index = line_start;
  while (index < statement_text.size()) {
    const char c = statement_text[index];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    ++index;
  }
  contracts::SqlStatementError details;
  details.offset = byte_offset(statement_text, start_offset, index);
  return details;
}

void record_failure(std::vector<contracts::SqlStatementResult>& results, std::span<const PreparedSqlInternalStatement> statements,
                    std::optional<StatementFailure> failure) {
  std::size_t next = results.size();
  if (next >= statements.size()) return;
  if (failure.has_value()) {
    auto failed = bare_result(statements[next], contracts::SqlStatementStatus::failed);
    failed.message = std::move(failure->message);
    failed.notices = std::move(failure->notices);
    if (failure->details.has_value()) failed.error = std::move(*failure->details);
    results.push_back(std::move(failed));
  } else {
    auto skipped = bare_result(statements[next], contracts::SqlStatementStatus::skipped);
    skipped.message = std::string(kSkippedAfterFailure);
    results.push_back(std::move(skipped));
  }
  for (++next; next < statements.size(); ++next) {
    auto skipped = bare_result(statements[next], contracts::SqlStatementStatus::skipped);
    skipped.message = std::string(kSkippedAfterFailure);
    results.push_back(std::move(skipped));
  }
}

}  // namespace orvane::sql_run_feedback
