// Identifiers of new store rows: random (version 4) UUIDs in their lower-case
// hyphenated text form, e.g. "0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6f".
#pragma once

#include <optional>
#include <string>

namespace orvane::profiles {

// 122 random bits from the secure random source; no value when that source
// fails (the caller's write then fails rather than risk a repeated id).
std::optional<std::string> new_uuid_v4();

// For ids that only tell things apart in memory (connection generations,
// statement ids): the secure source, or a non-secret random one when it
// fails. Never fails.
std::string new_tag_uuid_v4();

}  // namespace orvane::profiles
