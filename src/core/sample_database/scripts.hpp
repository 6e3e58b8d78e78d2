// The SQL scripts that build the sample database, compiled in from
// schema.sql, seed.sql and triggers.sql beside this header (see
// cmake/sample_database.cmake). They run in this order inside one
// transaction.
#pragma once

#include <string_view>

namespace orvane::sample_database {

// Tables, indexes and views, headed by the application id and user version.
extern const std::string_view k_schema_script;
// The generated rows: fixed rows, then rows drawn from a pseudo-random table.
extern const std::string_view k_seed_script;
// The triggers, created after the rows so that seeding fires none of them.
extern const std::string_view k_triggers_script;

}  // namespace orvane::sample_database
