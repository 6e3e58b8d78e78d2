// The user's lock-wait limit of a run: recorded when a plan is prepared,
// applied to the session before statements that take bounded locks and
// restored after the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/task.hpp"

namespace orvane::connections {
class LiveSession;
}

namespace orvane::lock_wait {

// Records `limit_ms` under `key` in the process-wide table; none or 0
// removes the key.
void set_limit(const std::string& key, std::optional<std::uint64_t> limit_ms);
// The limit recorded under `key`, if any.
std::optional<std::uint64_t> limit(const std::string& key);

// Before a statement that takes a bounded lock (a schema change or a
// maintenance command such as ALTER, DROP, CREATE, TRUNCATE, LOCK,
// VACUUM), when a limit is recorded under the session's generation: reads
// the session's lock_timeout once per run and sets it to the limit. Values
// travel as query parameters. Failures leave the setting as it was.
runtime::Task<void> before_statement(connections::LiveSession& session, std::string_view statement);
// After a run that set a limit: restores the session's previous
// lock_timeout. Nothing to do otherwise.
runtime::Task<void> after_run(connections::LiveSession& session);

}  // namespace orvane::lock_wait
