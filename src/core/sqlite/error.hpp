// sqlite::Error: a failure reported by SQLite (or SQLCipher), kept as SQLite's
// own result code and text. These never reach the user as they are: the
// feature that ran the statement maps them to its CommandError. The text can
// hold user data (table names, values in constraint messages), so it is for
// diagnostics and tests, not for messages.
#pragma once

#include <string>

#include "core/result.hpp"

namespace orvane::sqlite {

struct Error {
  // The result code as SQLite returned it (primary, or extended when the
  // connection reports extended codes).
  int code = 0;
  // sqlite3_errmsg of the connection at the time, or sqlite3_errstr(code)
  // when there was no connection to ask.
  std::string message;

  // The primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
  int primary_code() const { return code & 0xff; }
  // The database was busy or locked by another connection: a reason to try
  // later, not a sign that the file or key is wrong.
  bool is_busy_or_locked() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = orvane::Result<T, Error>;
using Status = orvane::Status<Error>;

}  // namespace orvane::sqlite
