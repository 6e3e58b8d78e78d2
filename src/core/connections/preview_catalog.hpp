// What the PostgreSQL table preview learns about a relation from the
// catalog before it reads any rows: eight reads, all addressed by schema
// and relation name (never by a stored object id), issued together on one
// client and evaluated in a fixed order.
//
//   lookup              oid and relkind              preview_relation_from_rows
//   columns             one PostgresPreviewColumn    preview_columns_from_rows
//   primary key         key columns, positions       apply_primary_key
//   unique indexes      "uniqueIndexes"              apply_unique_indexes
//   foreign keys        "foreignKey"                 apply_foreign_keys
//   indexed columns     "indexed"                    apply_indexed
//   row estimate        reltuples                    preview_row_estimate
//   partitioned est.    sum over leaf partitions     preview_row_estimate
//
// The lookup, columns, primary-key and unique-index reads fail the preview
// on a server error (through map_preview_error); the foreign-key, indexed
// and estimate reads are best effort. Row shapes that cannot be read fail
// with table_preview_failed.
//
// Grid edits use the lookup, the columns read and postgres_grid_relation;
// the row count uses the columns read in its form by object id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_preview.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/table_edits/edit_columns.hpp"

namespace orvane::connections {

// The object id of the PostgreSQL type name: both name parameters ($1 the
// schema, $2 the relation) of every catalog read are declared with it.
inline constexpr std::uint32_t kPostgresNameTypeOid = 19;

// $1 schema and $2 relation, as parameters of type name.
std::vector<postgres_wire::QueryParam> preview_name_params(std::string_view schema, std::string_view relation);

// The relation lookup: "relation.oid::bigint, relation.relkind::text" of a
// relation outside pg_catalog, information_schema, pg_toast* and pg_temp*;
// at most one row.
std::string_view preview_relation_lookup_sql();

// The seven name-addressed catalog texts, built once (thread-safe) and
// shared afterwards.
struct PreviewCatalogReads {
  std::string columns;
  std::string primary_key;
  std::string unique_indexes;
  std::string foreign_keys;
  std::string indexed_columns;
  std::string row_estimate;
  std::string partitioned_row_estimate;
};
const PreviewCatalogReads& preview_catalog_reads();

// The columns read written against "$1::bigint::oid": the relation's
// object id bound as $1 (a 64-bit integer). Same fields, same order.
std::string_view preview_columns_by_oid_sql();

// The rule from a relation kind code to what the grid may do with it: "v"
// view and "m" materialized view are read-only, "r" and "p" tables have no
// restriction (none), anything else fails with table_not_previewable.
Result<std::optional<table_edits::ReadOnlyRelation>> postgres_grid_relation(std::string_view kind);

// The lookup's one row.
struct PreviewRelation {
  std::int64_t oid = 0;
  std::string kind;  // pg_class.relkind
  std::optional<table_edits::ReadOnlyRelation> read_only;
};

// Evaluates the lookup's rows: none gives table_not_found, unreadable
// fields table_preview_failed, a kind postgres_grid_relation refuses its
// error.
Result<PreviewRelation> preview_relation_from_rows(const std::vector<PostgresRow>& rows);

// Display class of a column's own type (a domain counts as its own type).
contracts::PostgresPreviewDisplayKind preview_display_kind(std::uint32_t type_oid);

// One PostgresPreviewColumn per row of the columns read, "edit" filled;
// any unreadable field fails with table_preview_failed.
Result<std::vector<contracts::PostgresPreviewColumn>> preview_columns_from_rows(const std::vector<PostgresRow>& rows);

// Sets "primaryKeyPosition" from the primary-key read and returns the key
// column names in key order (a name matching no column stays in the list).
Result<std::vector<std::string>> apply_primary_key(std::vector<contracts::PostgresPreviewColumn>& columns,
                                                   const std::vector<PostgresRow>& rows);

// Appends each unique-index row to its column's "uniqueIndexes".
Status<> apply_unique_indexes(std::vector<contracts::PostgresPreviewColumn>& columns,
                              const std::vector<PostgresRow>& rows);

// Single-column foreign keys into "foreignKey"; unreadable rows skipped.
void apply_foreign_keys(std::vector<contracts::PostgresPreviewColumn>& columns, const std::vector<PostgresRow>& rows);

// "indexed" for the columns that lead a valid index.
void apply_indexed(std::vector<contracts::PostgresPreviewColumn>& columns, const std::vector<PostgresRow>& rows);

// The estimate of one estimate read's rows: the first field when present,
// finite and not negative, rounded half away from zero and saturated;
// otherwise none.
std::optional<std::int64_t> preview_row_estimate(const std::vector<PostgresRow>& rows);

// Everything the page needs from the catalog.
struct PreviewCatalog {
  PreviewRelation relation;
  std::vector<contracts::PostgresPreviewColumn> columns;
  // Each column's type without its modifier, in column order: what filter
  // values are cast to (an explicit cast to varchar(5) would cut a longer
  // value short and match the wrong rows).
  std::vector<std::string> cast_types;
  std::vector<std::string> key_columns;
  std::optional<std::int64_t> estimated_row_count;  // first page of a non-view only
};

// The type a value for column `row` of the columns read is cast to: its
// type without modifier, or the displayed type when the read lacks it.
std::string preview_cast_type(const std::vector<std::optional<std::string>>& row);

// Issues the reads together on `client` (no transaction, no statement
// timeout), awaits every one, and evaluates them in order. The two
// estimate reads are issued only when `first_page` is set; a view never
// gets an estimate.
runtime::Task<Result<PreviewCatalog>> read_preview_catalog(std::shared_ptr<postgres_wire::Client> client,
                                                           std::string schema, std::string relation,
                                                           bool first_page);

}  // namespace orvane::connections
