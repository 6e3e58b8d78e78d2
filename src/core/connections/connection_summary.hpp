// What an opener reports about a connection it opened: shown to the user
// after connecting.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::connections {

struct ConnectionSummary {
  std::string engine;          // engine identifier, e.g. "sqlite"
  std::string label;           // display label
  std::string server_version;  // as the server (or library) reports it
  bool connected = false;
  std::uint64_t elapsed_ms = 0;  // how long opening and checking took
};

// A new session generation: a random version-4 UUID in lower-case
// hyphenated text.
std::string new_generation();

}  // namespace orvane::connections
