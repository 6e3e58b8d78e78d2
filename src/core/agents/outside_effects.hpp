// The agent engine's rule on PostgreSQL functions that act outside the
// statement's transaction, so that a read-only session does not stop them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::agent_engine {

// Parses the statement and returns the first called function that the rule
// names (schema-qualified or not); nothing when the text does not parse or
// no such function is called. Statements too long to parse safely (see the
// token limit in the source) count as not parsed.
std::optional<std::string> postgres_outside_effect_call(std::string_view statement);

}  // namespace orvane::agent_engine
