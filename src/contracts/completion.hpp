// The editor completion records: the relations and columns an editor can
// complete, as the PostgreSQL and SQLite completion commands reply them.
// Written only.
#pragma once

#include <string>
#include <vector>

#include "contracts/sql_transactions.hpp"
#include "core/json/codec.hpp"

namespace orvane::contracts {

struct PostgresCompletionColumn {
  std::string name;
  std::string database_type;  // may be empty
  std::vector<std::string> enum_values;  // empty except for enumerated types

  friend bool operator==(const PostgresCompletionColumn&, const PostgresCompletionColumn&) = default;
};
ORVANE_RECORD(PostgresCompletionColumn, name, database_type, enum_values)

struct PostgresCompletionRelation {
  std::string schema_name;  // SQLite: "main" or "temp"
  std::string name;
  std::vector<PostgresCompletionColumn> columns;  // in column order

  friend bool operator==(const PostgresCompletionRelation&, const PostgresCompletionRelation&) = default;
};
ORVANE_RECORD(PostgresCompletionRelation, schema_name, name, columns)

struct CompletionRelationName {
  std::string schema_name;
  std::string name;

  friend bool operator==(const CompletionRelationName&, const CompletionRelationName&) = default;
};
ORVANE_RECORD(CompletionRelationName, schema_name, name)

struct PostgresCompletionSnapshot {
  std::string profile_id;
  std::string session_generation;
  std::vector<PostgresCompletionRelation> relations;
  // Left out of the written object when the command has no partition list.
  json::Omittable<std::vector<CompletionRelationName>> partitions;
};
ORVANE_RECORD(PostgresCompletionSnapshot, profile_id, session_generation, relations, partitions)

struct SqliteEditorCompletionSnapshot {
  SqlTransactionIdentity identity;
  // By schema name, then name, byte order; equal pairs keep their read order.
  std::vector<PostgresCompletionRelation> relations;
};
ORVANE_RECORD(SqliteEditorCompletionSnapshot, identity, relations)

// Orders relations by (schema name, name) in byte order, stably.
void sort_completion_relations(std::vector<PostgresCompletionRelation>& relations);

}  // namespace orvane::contracts
