// The object tree of a connected profile: the schemas of the database, each
// with its tables. The records carry "Postgres" in their names but describe
// the tree of every engine (a MySQL/MariaDB database or SQLite's "main" is a
// schema here). They are written only, as compact objects with every key
// present, in declared order.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "contracts/command_error.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"

namespace orvane::contracts {

enum class PostgresTableKind { table, partitioned_table };
ORVANE_ENUM(PostgresTableKind, (table, "table"), (partitioned_table, "partitionedTable"))

struct PostgresTable {
  std::string name;  // unquoted; the schema is the enclosing PostgresSchema
  PostgresTableKind kind = PostgresTableKind::table;

  friend bool operator==(const PostgresTable&, const PostgresTable&) = default;
};
ORVANE_RECORD(PostgresTable, name, kind)

struct PostgresSchema {
  std::string name;
  std::vector<PostgresTable> tables;  // in tree order; empty for a schema without tables

  friend bool operator==(const PostgresSchema&, const PostgresSchema&) = default;
};
ORVANE_RECORD(PostgresSchema, name, tables)

struct PostgresCatalog {
  std::string profile_id;          // as the caller asked for it
  std::string session_generation;  // of the live session the tree was read from
  // Time of the read: whole milliseconds since the Unix epoch, in decimal.
  std::string loaded_at;
  std::vector<PostgresSchema> schemas;  // in tree order

  friend bool operator==(const PostgresCatalog&, const PostgresCatalog&) = default;
};
ORVANE_RECORD(PostgresCatalog, profile_id, session_generation, loaded_at, schemas)

// The "loadedAt" text of a tree read at `now`: seconds * 1000 + nanoseconds /
// 1'000'000 since the Unix epoch, in decimal. A clock before the epoch fails
// with catalog_metadata_failed().
Result<std::string, CommandError> catalog_loaded_at(std::chrono::system_clock::time_point now);
Result<std::string, CommandError> catalog_loaded_at_now();

// {metadata_query_failed, "Orvane could not load table metadata."}: every
// catalog read's failure that has no more specific message.
CommandError catalog_metadata_failed();

}  // namespace orvane::contracts
