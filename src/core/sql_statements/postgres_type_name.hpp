// The SQL name of a PostgreSQL type, as result columns show their data type.
#pragma once

#include <string>

#include "core/connections/postgres_client.hpp"

namespace orvane {

// "integer", "character varying", "timestamp with time zone", ... for the
// built-in types whose catalogue name differs from their SQL name; arrays as
// their element's name followed by "[]"; every other type by its catalogue
// name (e.g. "numeric", or a user-defined type's name).
std::string postgres_type_name(const connections::PostgresType& type);

}  // namespace orvane
