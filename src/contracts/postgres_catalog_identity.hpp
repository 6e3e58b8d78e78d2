// Records that describe catalog objects to the window: one identity per
// object that object search, object pages and agent tools can name, the
// whole-catalog snapshot and the batches of the background PostgreSQL index.
// The names say "Postgres", but the MySQL/MariaDB, SQLite and SQL Server
// catalogs are described with the same records.
//
// All of them are written only (compact objects, keys in declared order,
// optional values as null); nothing reads them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace orvane::contracts {

// What an object is. The declaration order is part of the contract.
enum class PostgresCatalogObjectKind {
  schema,
  table,
  partitioned_table,
  partition,  // a partition or an inheritance child of a table
  view,
  materialized_view,
  column,  // of a table, view, materialized view or foreign table
  primary_key,
  unique_constraint,
  foreign_key,
  check_constraint,
  exclusion_constraint,
  index,
  sequence,
  enum_type,
  domain_type,
  composite_type,
  range_type,
  base_type,
  function,
  procedure,
  trigger,
  rule,
  policy,
  extension,
  synonym,  // SQL Server
};
ORVANE_ENUM(PostgresCatalogObjectKind, (schema, "schema"), (table, "table"), (partitioned_table, "partitionedTable"),
            (partition, "partition"), (view, "view"), (materialized_view, "materializedView"), (column, "column"),
            (primary_key, "primaryKey"), (unique_constraint, "uniqueConstraint"), (foreign_key, "foreignKey"),
            (check_constraint, "checkConstraint"), (exclusion_constraint, "exclusionConstraint"), (index, "index"),
            (sequence, "sequence"), (enum_type, "enumType"), (domain_type, "domainType"),
            (composite_type, "compositeType"), (range_type, "rangeType"), (base_type, "baseType"),
            (function, "function"), (procedure, "procedure"), (trigger, "trigger"), (rule, "rule"),
            (policy, "policy"), (extension, "extension"), (synonym, "synonym"))

// The search group of an object. The position is the family's rank in the
// identity order (core/postgres_catalog/identity.hpp). Schemas have none.
enum class PostgresCatalogFamily {
  tables,
  views,
  materialized_views,
  sequences,
  types,
  functions,
  procedures,
  extensions,
  columns,
  constraints,
  indexes,
  triggers,
  partitions,
  rules,
  policies,
  synonyms,
};
ORVANE_ENUM(PostgresCatalogFamily, (tables, "tables"), (views, "views"), (materialized_views, "materializedViews"),
            (sequences, "sequences"), (types, "types"), (functions, "functions"), (procedures, "procedures"),
            (extensions, "extensions"), (columns, "columns"), (constraints, "constraints"), (indexes, "indexes"),
            (triggers, "triggers"), (partitions, "partitions"), (rules, "rules"), (policies, "policies"),
            (synonyms, "synonyms"))

inline constexpr std::size_t postgres_catalog_family_count = 16;

// The loading phases of the PostgreSQL index, in loading order.
enum class PostgresCatalogIndexPhase {
  schemas_and_tables,
  schema_objects,
  structural_search_documents,
};
ORVANE_ENUM(PostgresCatalogIndexPhase, (schemas_and_tables, "schemasAndTables"), (schema_objects, "schemaObjects"),
            (structural_search_documents, "structuralSearchDocuments"))

inline constexpr std::size_t postgres_catalog_index_phase_count = 3;

// The key of an object inside one index phase. A reference read through an
// earlier live session never equals one read through the current session.
struct PostgresCatalogObjectRef {
  std::string profile_id;
  std::string session_generation;
  // PostgreSQL: the object's catalog OID (for a column, its relation's OID);
  // the other engines: the name-derived id.
  std::int64_t object_id = 0;
  // The 1-based attribute number for columns; 0 for everything else.
  std::int32_t sub_id = 0;
  PostgresCatalogObjectKind kind = PostgresCatalogObjectKind::schema;

  friend bool operator==(const PostgresCatalogObjectRef&, const PostgresCatalogObjectRef&) = default;
};
ORVANE_RECORD(PostgresCatalogObjectRef, profile_id, session_generation, object_id, sub_id, kind)

struct PostgresCatalogIdentity {
  PostgresCatalogObjectRef reference;
  std::optional<PostgresCatalogFamily> family;  // null for schemas
  // The table a column, constraint, index, trigger, rule or policy belongs
  // to; a partition's parent table; null for objects standing on their own.
  std::optional<PostgresCatalogObjectRef> parent;
  // The schema the object lives in (a schema's own name); null outside any
  // schema (extensions).
  std::optional<std::string> schema_name;
  std::string name;  // unquoted
  // The display name used for search, built by the producer (PostgreSQL:
  // "schema.name" unquoted, or just the name without a schema).
  std::string qualified_name;
  std::optional<std::string> signature;  // a routine's identity arguments
  // A short kind-specific fact: a column's data type, a type's type letter,
  // a trigger's enabled state, a policy's command, an extension's version.
  std::optional<std::string> subtype;
  // A longer kind-specific text: a constraint, index or trigger definition,
  // a partition bound, a routine's result type, a column's nullability and
  // default.
  std::optional<std::string> descriptor;
  std::optional<std::string> comment;
  // The extension the object belongs to (an extension's own name).
  std::optional<std::string> managed_by_extension;

  friend bool operator==(const PostgresCatalogIdentity&, const PostgresCatalogIdentity&) = default;
};
ORVANE_RECORD(PostgresCatalogIdentity, reference, family, parent, schema_name, name, qualified_name, signature, subtype,
              descriptor, comment, managed_by_extension)

// A part of the catalog that could not be read.
struct PostgresCatalogUnavailableSlice {
  std::optional<std::string> schema_name;       // null: the whole catalog
  std::optional<PostgresCatalogFamily> family;  // null: every family of the schema
  std::string message;                          // why, in words for the user

  friend bool operator==(const PostgresCatalogUnavailableSlice&, const PostgresCatalogUnavailableSlice&) = default;
};
ORVANE_RECORD(PostgresCatalogUnavailableSlice, schema_name, family, message)

struct PostgresCatalogCompleteness {
  bool complete = false;  // exactly when pending_families is empty
  std::vector<PostgresCatalogFamily> pending_families;  // in family order
  std::vector<PostgresCatalogUnavailableSlice> unavailable;

  friend bool operator==(const PostgresCatalogCompleteness&, const PostgresCatalogCompleteness&) = default;
};
ORVANE_RECORD(PostgresCatalogCompleteness, complete, pending_families, unavailable)

struct PostgresCatalogIndexSnapshot {
  std::string profile_id;
  std::string session_generation;
  // Grows when the content is reloaded or changed: the PostgreSQL index
  // counts its phase replacements; the one-pass engine catalogs use the
  // start time of their read in milliseconds.
  std::uint64_t index_generation = 0;
  // Whole seconds since the Unix epoch of the last load or change, in
  // decimal; "0" when the clock reads earlier than the epoch.
  std::string loaded_at = "0";
  std::vector<PostgresCatalogIdentity> objects;  // in identity order
  PostgresCatalogCompleteness completeness;
};
ORVANE_RECORD(PostgresCatalogIndexSnapshot, profile_id, session_generation, index_generation, loaded_at, objects,
              completeness)

inline constexpr std::uint32_t postgres_catalog_index_protocol_version = 1;
inline constexpr const char* postgres_catalog_index_batch_event = "postgres-catalog-index-batch";

// One phase's result, streamed by the background PostgreSQL index.
struct PostgresCatalogIndexBatchEvent {
  std::uint32_t protocol_version = postgres_catalog_index_protocol_version;
  std::string job_id;
  std::string profile_id;
  std::string session_generation;
  // The generation with this batch's phase already applied, in decimal
  // (a string here, unlike the snapshot's number).
  std::string index_generation;
  std::uint64_t sequence = 0;  // 0 for a job's first batch, then 1, 2, ...
  PostgresCatalogIndexPhase phase = PostgresCatalogIndexPhase::schemas_and_tables;
  // The whole content of the phase; it replaces what the receiver holds for
  // the phase.
  std::vector<PostgresCatalogIdentity> upserts;
  // Always empty: a phase is replaced as a whole.
  std::vector<PostgresCatalogObjectRef> removed;
  PostgresCatalogCompleteness completeness;  // of the index after the batch
};
ORVANE_RECORD(PostgresCatalogIndexBatchEvent, protocol_version, job_id, profile_id, session_generation,
              index_generation, sequence, phase, upserts, removed, completeness)

// The "loadedAt" text for a count of seconds since the epoch; "0" for a
// negative count.
std::string postgres_catalog_loaded_at(std::int64_t seconds_since_epoch);

// Hash over all five fields of a reference.
std::size_t hash_catalog_object_ref(const PostgresCatalogObjectRef& ref) noexcept;

}  // namespace orvane::contracts

template <>
struct std::hash<orvane::contracts::PostgresCatalogObjectRef> {
  std::size_t operator()(const orvane::contracts::PostgresCatalogObjectRef& ref) const noexcept {
    return orvane::contracts::hash_catalog_object_ref(ref);
  }
};
