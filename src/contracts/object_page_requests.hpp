// The request records the object pages of the window pass as their single
// argument "request": a profile and enough of an object's identity for any
// engine (the id the object tree or catalog index reported, and names).
// Read only; an object (any key order, unknown keys ignored, a repeated key
// refused) or an array of the members in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.hpp"
#include "core/result.hpp"

namespace orvane::contracts {

struct PostgresConnectionOverviewRequest {
  std::string profile_id;

  // The value under "request" of a command's argument object, or the
  // decoding complaint.
  static Result<PostgresConnectionOverviewRequest, std::string> from_command(const json::Value& arguments);
};
ORVANE_RECORD(PostgresConnectionOverviewRequest, profile_id)

struct PostgresSchemaOverviewRequest {
  std::string profile_id;
  std::string schema_name;  // for MySQL/MariaDB a database

  static Result<PostgresSchemaOverviewRequest, std::string> from_command(const json::Value& arguments);
};
ORVANE_RECORD(PostgresSchemaOverviewRequest, profile_id, schema_name)

struct PostgresTableGroupRequest {
  std::string profile_id;
  std::int64_t table_oid = 0;  // for PostgreSQL the OID
  std::optional<std::string> schema_name;
  std::optional<std::string> table_name;

  static Result<PostgresTableGroupRequest, std::string> from_command(const json::Value& arguments);
};
ORVANE_RECORD(PostgresTableGroupRequest, profile_id, table_oid, schema_name, table_name)

struct PostgresObjectPageRequest {
  std::string profile_id;
  std::int64_t object_oid = 0;  // for PostgreSQL the OID
  std::optional<std::string> schema_name;
  std::optional<std::string> name;
  std::optional<std::string> parent_name;  // the table of a table-bound object

  static Result<PostgresObjectPageRequest, std::string> from_command(const json::Value& arguments);
};
ORVANE_RECORD(PostgresObjectPageRequest, profile_id, object_oid, schema_name, name, parent_name)

}  // namespace orvane::contracts
