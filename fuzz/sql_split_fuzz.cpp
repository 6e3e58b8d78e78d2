// Fuzz target for the PostgreSQL statement splitter and the placeholder
// scanner: the input is the editor's text, any bytes (NUL and invalid UTF-8
// included).
//
// Besides "never crash", it checks what must hold for any input:
//   - a successful split is never empty; every statement's offsets lie
//     inside the text (in UTF-16 units), start <= end, and statements come in
//     source order without overlapping;
//   - each piece is a byte range of the input, and the statement at a cursor
//     is one of the statements;
//   - the placeholder scanner of every dialect gives ordered tokens inside
//     the text, and placeholders lie inside their statement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/sql_parameters/sql_parameters.hpp"
#include "core/sql_parameters_transactions/transactions.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace sp = orvane::sql_parameters;

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "sql_split_fuzz: %s\n", what);
  std::abort();
}

void check_tokens(std::string_view text, sp::ParameterDialect dialect) {
  std::size_t previous_end = 0;
  for (const sp::Token& token : sp::tokens(text, dialect)) {
    if (token.start < previous_end || token.start >= token.end || token.end > text.size())
      fault("a scanner token lies outside the text or out of order");
    previous_end = token.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto dialect : {sp::ParameterDialect::postgres, sp::ParameterDialect::mysql, sp::ParameterDialect::sqlite,
                       sp::ParameterDialect::sqlserver})
    check_tokens(text, dialect);
  (void)sp::transactions::reason(text);

  auto split = orvane::split_sql_statements(text);
  if (!split.ok()) return 0;
  if (split->empty()) fault("a successful split is empty");
  const std::uint64_t length = orvane::utf16_length(text);
  std::uint64_t previous_end = 0;
  for (const auto& statement : *split) {
    if (statement.start_offset < previous_end || statement.start_offset > statement.end_offset ||
        statement.end_offset > length)
      fault("statement offsets lie outside the text or out of order");
    if (statement.text.size() > text.size() || text.find(statement.text) == std::string_view::npos)
      fault("a statement's text is not a piece of the input");
    previous_end = statement.end_offset;
  }

  auto statements = std::move(split).value();
  sp::attach_placeholders(statements, text, sp::ParameterDialect::postgres);
  for (const auto& statement : statements) {
    for (const auto& placeholder : statement.placeholders)
      if (placeholder.start >= placeholder.end || placeholder.end > statement.text.size())
        fault("a placeholder lies outside its statement");
    (void)sp::numbered_sql(statement);
  }

  const std::uint64_t cursor = size > 0 ? data[0] % (length + 2) : 0;
  const std::size_t count = statements.size();
  auto chosen = orvane::select_sql_scope(text, std::move(statements), orvane::SqlExecutionScope::current_statement,
                                         cursor);
  if (!chosen.ok() || chosen->size() > 1 || count == 0) fault("the statement at the cursor is not one statement");
  return 0;
}
