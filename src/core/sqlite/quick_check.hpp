// A bounded "PRAGMA quick_check": SQLite's structural check of a database
// file, interrupted when it runs past a time limit.
#pragma once

#include <chrono>
#include <string>

#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {

// The first line of the check's answer ("ok" for a sound file). A check that
// passes `limit` is interrupted and fails with SQLITE_INTERRUPT.
Result<std::string> quick_check_within(Connection& connection, std::chrono::milliseconds limit);

}  // namespace orvane::sqlite
