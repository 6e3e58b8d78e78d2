// Prepared statements over the SQLite C API.
#include "core/sqlite/statement.hpp"

#include <sqlite3.h>

namespace orvane::sqlite {

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(other.statement_) {
  other.connection_ = nullptr;
  other.statement_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = other.connection_;
    statement_ = other.statement_;
    other.connection_ = nullptr;
    other.statement_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Error Statement::error(int code) const {
  if (connection_ == nullptr) return {code, sqlite3_errstr(code)};
  return {code, sqlite3_errmsg(connection_)};
}

Status Statement::check(int code) const {
  if (code == SQLITE_OK) return ok();
  return fail(error(code));
}

Status Statement::bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(statement_, index, value));
}

Status Statement::bind(int index, double value) { return check(sqlite3_bind_double(statement_, index, value)); }

Status Statement::bind(int index, std::string_view text) {
  // A non-null pointer even for empty text, so the value is '' and not NULL.
  static const char kEmpty[] = "";
  const char* data = text.empty() ? kEmpty : text.data();
  return check(sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, std::span<const std::uint8_t> blob) {
  if (blob.empty()) return check(sqlite3_bind_zeroblob(statement_, index, 0));
  return check(sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

Status Statement::bind(int index, std::nullopt_t) { return check(sqlite3_bind_null(statement_, index)); }

Result<bool> Statement::step() {
  if (statement_ == nullptr) return fail(Error{SQLITE_MISUSE, "no statement to run"});
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(error(code));
}

Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(std::move(row).error());
    if (!*row) return ok();
  }
}

Status Statement::reset() {
  if (statement_ == nullptr) return ok();
  return check(sqlite3_reset(statement_));
}

int Statement::column_count() const { return sqlite3_column_count(statement_); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(statement_, column); }

std::string_view Statement::column_text_view(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  if (text == nullptr) return {};
  int size = sqlite3_column_bytes(statement_, column);
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::optional<std::string> Statement::column_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return std::string(column_text_view(column));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr || size <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return {bytes, bytes + size};
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name ? name : "";
}

}  // namespace orvane::sqlite
