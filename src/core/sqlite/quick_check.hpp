// A bounded "PRAGMA quick_check": SQLite's structural check of a database
// file, interrupted when it runs past a time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {

// The first line of the check's answer ("ok" for a sound file; later lines,
// further problems, are not read). Nothing when the limit interrupted the
// check (a progress handler looks every 100 virtual-machine instructions);
// any other SQLite error is returned as it is. The handler is removed
// whatever the outcome.
Result<std::optional<std::string>> quick_check_within(Connection& connection, std::chrono::milliseconds limit);

}  // namespace orvane::sqlite
