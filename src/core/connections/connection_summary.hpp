// What an opener reports about a connection it opened: shown to the user
// after connecting.
#pragma once

#include <cstdint>
#include <string>

#include "contracts/connection_summary.hpp"

namespace orvane::connections {

using ConnectionSummary = contracts::ConnectionSummary;
using ConnectionSummaryFields = contracts::ConnectionSummaryFields;

// A new session generation: a random version-4 UUID in lower-case
// hyphenated text.
std::string new_generation();

}  // namespace orvane::connections
