// The SQL editor's SQLite connection: opening and the compile check (see
// editor_connection.hpp).
#include "core/sqlite_sql/editor_connection.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cctype>

#include "core/sql_statements/sql_statements.hpp"
#include "core/sqlite_sql/errors.hpp"

namespace orvane::sqlite_sql {
namespace {

constexpr int kEditorBusyTimeoutMs = 250;

CommandError could_not_open() { return {CommandErrorCode::connection_unavailable, std::string(kCouldNotOpen)}; }

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a byte that
// cannot start one).
std::size_t sequence_bytes(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

struct LineColumn {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// The line and column (1-based, columns in UTF-16 units) of the UTF-16
// position `position` of `script`.
LineColumn line_column(std::string_view script, std::uint64_t position) {
  LineColumn place;
  std::uint64_t units = 0;
  for (std::size_t at = 0; at < script.size() && units < position;) {
    const auto lead = static_cast<unsigned char>(script[at]);
    const std::size_t bytes = std::min(sequence_bytes(lead), script.size() - at);
    const std::uint64_t width = bytes == 4 ? 2 : 1;
    if (lead == '\n') {
      ++place.line;
      place.column = 1;
    } else {
      place.column += width;
    }
    units += width;
    at += bytes;
  }
  return place;
}

}  // namespace

Result<sqlite::Connection> open_editor_connection(const std::filesystem::path& path, bool read_only) {
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  auto opened = sqlite::Connection::open(path, flags);
  if (!opened) return fail(could_not_open());
  sqlite::Connection connection = std::move(opened).value();
  bool set = sqlite3_busy_timeout(connection.handle(), kEditorBusyTimeoutMs) == SQLITE_OK;
  set = set && connection.exec("PRAGMA foreign_keys=ON;").ok();
  if (read_only) set = set && connection.exec("PRAGMA query_only=ON;").ok();
  set = set && install_authorizer(connection.handle(), read_only);
  if (!set) {
    connection.close();
    return fail(could_not_open());
  }
  return connection;
}

bool compiles_unlocked(sqlite::Connection& connection, std::string_view statement, bool read_only) {
  RulesFor writable(connection.handle(), read_only, Rules::writable);
  return writable.ok() && connection.prepare(statement).ok();
}

bool starts_with_vacuum(std::string_view statement) {
  const std::size_t trivia = leading_sql_trivia_len(statement).value_or(0);
  const std::string_view rest = statement.substr(std::min(trivia, statement.size()));
  constexpr std::string_view kVacuum = "VACUUM";
  if (rest.size() < kVacuum.size()) return false;
  for (std::size_t at = 0; at < kVacuum.size(); ++at) {
    const char c = rest[at];
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != kVacuum[at]) return false;
  }
  if (rest.size() > kVacuum.size()) {
    const auto next = static_cast<unsigned char>(rest[kVacuum.size()]);
    if (std::isalnum(next) || next == '_' || next == '$' || next >= 0x80) return false;
  }
  return true;
}

bool vacuums_into(sqlite::Connection& connection, std::string_view statement) {
  if (!starts_with_vacuum(statement)) return false;
  const std::size_t trivia = leading_sql_trivia_len(statement).value_or(0);
  const std::string_view rest = statement.substr(std::min(trivia, statement.size()));
  // The program of a VACUUM holds one Vacuum instruction whose second
  // operand is the register of the INTO file name, 0 without INTO.
  auto listing = connection.prepare("EXPLAIN " + std::string(rest));
  if (!listing || listing->handle() == nullptr) return true;  // cannot tell: refuse
  sqlite3_stmt* program = listing->handle();
  while (true) {
    const int stepped = sqlite3_step(program);
    if (stepped == SQLITE_DONE) return false;
    if (stepped != SQLITE_ROW) return true;
    const auto* opcode = reinterpret_cast<const char*>(sqlite3_column_text(program, 1));
    if (opcode != nullptr && std::string_view(opcode) == "Vacuum" && sqlite3_column_int64(program, 3) != 0)
      return true;
  }
}

std::string compile_error_message(const sqlite::Error& error, int error_offset, std::string_view statement,
                                  std::string_view script, std::uint64_t start_offset) {
  MappedError mapped = map_error(error);
  if (mapped.message != error.message) return std::move(mapped.message);
  if (error_offset < 0 || static_cast<std::size_t>(error_offset) > statement.size()) return std::move(mapped.message);
  const auto offset = static_cast<std::size_t>(error_offset);
  const std::size_t trivia = leading_sql_trivia_len(statement).value_or(0);
  const std::size_t from = std::min(trivia, offset);
  const std::uint64_t position = start_offset + utf16_length(statement.substr(from, offset - from));
  if (position > utf16_length(script)) return error.message;
  const LineColumn place = line_column(script, position);
  return fmt::format("{} (line {}, column {})", error.message, place.line, place.column);
}

Status<> check_compiles(std::optional<sqlite::Connection>& connection, bool read_only, std::string_view statement,
                        std::string_view script, std::uint64_t start_offset) {
  if (!connection || !connection->is_open()) return ok();
  auto prepared = connection->prepare(statement);
  if (prepared) {
    if (prepared->handle() != nullptr && vacuums_into(*connection, statement))
      return fail(CommandError(CommandErrorCode::sql_statement_invalid, std::string(kRestricted)));
    return ok();
  }
  const sqlite::Error error = prepared.error();
  const int error_offset = sqlite3_error_offset(connection->handle());
  if (error.is_busy_or_locked()) return ok();  // judged when it runs
  if (read_only && error.primary_code() == SQLITE_AUTH && compiles_unlocked(*connection, statement, read_only))
    return fail(CommandError(CommandErrorCode::connection_locked, std::string(kLockedConnection)));
  return fail(CommandError(CommandErrorCode::sql_statement_invalid,
                           compile_error_message(error, error_offset, statement, script, start_offset)));
}

}  // namespace orvane::sqlite_sql
