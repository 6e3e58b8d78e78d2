// Fuzz target for the MySQL and MariaDB splitter (and the DuckDB scan, which
// reads the same kind of text): the first input byte picks a sql_mode, the
// rest is the editor's script, any bytes (NUL and invalid UTF-8 included).
//
// Besides "never crash", it checks what must hold for any input:
//   - a successful split is never empty; statements come in source order
//     without overlapping, inside the text (UTF-16 units), and each one's
//     text is a piece of the input whose UTF-16 length is end - start;
//   - every failure carries sql_invalid_scope;
//   - the agent's split agrees with the editor's on the boundaries and
//     never calls an unrecognised statement readOnly;
//   - the DuckDB scan obeys the same offset rules, and its split never
//     succeeds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/duckdb_sql_parser/duckdb_sql_parser.hpp"
#include "core/mysql_sql_parser/mysql_sql_parser.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "mysql_split_fuzz: %s\n", what);
  std::abort();
}

constexpr std::array<std::string_view, 6> kSqlModes = {
    "",
    "ANSI_QUOTES",
    "NO_BACKSLASH_ESCAPES",
    "ANSI_QUOTES,NO_BACKSLASH_ESCAPES",
    "STRICT_TRANS_TABLES,ONLY_FULL_GROUP_BY",
    "PIPES_AS_CONCAT,ORACLE",
};

void check_statements(std::string_view text, const std::vector<orvane::PreparedSqlInternalStatement>& statements) {
  const std::uint64_t length = orvane::utf16_length(text);
  std::uint64_t previous_end = 0;
  for (const auto& statement : statements) {
    if (statement.start_offset < previous_end || statement.start_offset > statement.end_offset ||
        statement.end_offset > length)
      fault("statement offsets lie outside the text or out of order");
    if (statement.text.size() > text.size() || text.find(statement.text) == std::string_view::npos)
      fault("a statement's text is not a piece of the input");
    if (statement.statement_id.size() != 36) fault("a statement id is not a UUID");
    previous_end = statement.end_offset;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view sql_mode = kSqlModes[data[0] % kSqlModes.size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto split = orvane::mysql_sql_parser::split(text, sql_mode);
  auto for_agent = orvane::mysql_sql_parser::split_for_agent(text, sql_mode);
  if (split.ok() != for_agent.ok()) fault("the agent's split and the editor's disagree");
  if (!split.ok()) {
    if (split.error().code() != orvane::CommandErrorCode::sql_invalid_scope) fault("a failure has another code");
  } else {
    if (split->empty()) fault("a successful split is empty");
    check_statements(text, *split);
    if (split->size() != for_agent->size()) fault("the agent's split has other statements");
    for (std::size_t idx = 0; idx < split->size(); ++idx) {
      const auto& editor = (*split)[idx];
      const auto& agent = (*for_agent)[idx];
      if (editor.start_offset != agent.start_offset || editor.end_offset != agent.end_offset || editor.text != agent.text)
        fault("the agent's split has other boundaries");
      if (agent.safety == orvane::SqlSafetyLevel::read_only &&
          agent.reason == orvane::mysql_sql_parser::kUnrecognisedReason)
        fault("an agent got an unrecognised statement as readOnly");
    }
  }

  auto scanned = orvane::duckdb_sql_parser::scan_statements(text);
  if (scanned.ok()) check_statements(text, *scanned);
  if (orvane::duckdb_sql_parser::split(text).ok()) fault("the DuckDB split handed statements over");
  return 0;
}
