// The catalog queries of the PostgreSQL index, one per loading phase, and
// the mapping of their rows to identities. Each query takes one boolean
// parameter: whether system schemas are included.
#pragma once

#include <string>
#include <vector>

#include "contracts/postgres_catalog_identity.hpp"
#include "core/connections/postgres_client.hpp"

namespace orvane::postgres_catalog::queries {

// Schemas and their ordinary and partitioned tables (partitions left out).
// Columns: schema oid, schema name, table oid or null, table name or null,
// relkind or null, table comment or null.
extern const char* const schema_table_query;

// Views, materialized views, sequences, types, routines and extensions, and
// columns, constraints, indexes, triggers, partitions, rules and policies.
// Both answer the same eleven columns: kind word, object id, sub id, parent
// id or null, schema or null, name, signature, subtype, descriptor, comment,
// extension name.
extern const char* const schema_object_query;
extern const char* const structural_query;

// Every reference built from rows carries these two texts.
struct RowContext {
  std::string profile_id;
  std::string session_generation;
};

// Rows of the schema-and-table query, in row order (their texts are moved
// into the identities). A row without a table
// is a schema identity; a row with a table is a table ("r") or partitioned
// table ("p"); another relkind, or a required column that cannot be read,
// drops the row.
std::vector<contracts::PostgresCatalogIdentity> map_schema_table_rows(const RowContext& context,
                                                                     std::vector<connections::PostgresRow> rows);

// Rows of the other two queries, in row order. An unknown kind word (or
// "synonym"), or an unreadable object id, sub id or name, drops the row;
// unreadable optional columns count as null.
std::vector<contracts::PostgresCatalogIdentity> map_catalog_rows(const RowContext& context,
                                                                std::vector<connections::PostgresRow> rows);

// The family an object kind belongs to; none for schemas.
std::optional<contracts::PostgresCatalogFamily> family_of(contracts::PostgresCatalogObjectKind kind);

}  // namespace orvane::postgres_catalog::queries
