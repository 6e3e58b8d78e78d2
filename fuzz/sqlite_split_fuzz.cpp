// Fuzz target for the SQLite statement splitter: the input is the editor's
// text, any bytes (NUL and invalid UTF-8 included).
//
// Besides "never crash", it checks what must hold for any input:
//   - a failure is always sql_invalid_scope;
//   - a successful split is never empty; statements come in source order,
//     without overlapping, with offsets inside the text (UTF-16 units);
//   - each statement's text is a piece of the input that starts with a
//     significant byte (no leading blank) and SQLite finds complete, once a
//     line feed and a semicolon are added;
//   - every statement has a reason and a fresh id.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "contracts/command_error.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/sqlite_sql_parser/split.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "sqlite_split_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto split = orvane::sqlite_sql_parser::split(text);
  if (!split.ok()) {
    if (split.error().code() != orvane::CommandErrorCode::sql_invalid_scope) fault("a failure of another kind");
    return 0;
  }
  if (split->empty()) fault("a successful split is empty");
  const std::uint64_t length = orvane::utf16_length(text);
  std::uint64_t previous_end = 0;
  std::size_t search_from = 0;
  std::set<std::string> ids;
  for (const auto& statement : *split) {
    if (statement.start_offset < previous_end || statement.start_offset >= statement.end_offset ||
        statement.end_offset > length)
      fault("statement offsets lie outside the text or out of order");
    const std::size_t at = text.find(statement.text, search_from);
    if (statement.text.empty() || at == std::string_view::npos) fault("a statement's text is not a piece of the input");
    const char first = statement.text.front();
    if (first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == '\f' || first == ';')
      fault("a statement starts with a blank or a semicolon");
    const std::string candidate = statement.text + "\n;";
    if (sqlite3_complete(candidate.c_str()) != 1) fault("a statement SQLite does not find complete");
    if (statement.reason.empty() || !ids.insert(statement.statement_id).second) fault("a reason or id is missing");
    search_from = at + statement.text.size();
    previous_end = statement.end_offset;
  }
  return 0;
}
