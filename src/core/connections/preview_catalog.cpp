// The catalog reads of the PostgreSQL table preview; see preview_catalog.hpp.
#include "core/connections/preview_catalog.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/connections/postgres_preview.hpp"
#include "core/table_insight/preview_metadata.hpp"

namespace orvane::connections {

namespace pw = postgres_wire;
using contracts::PostgresPreviewColumn;
using contracts::PostgresPreviewDisplayKind;

namespace {

constexpr std::string_view kRelationPlaceholder = "$1::bigint::oid";

// The relation's object id by name, outside the system schemas.
constexpr std::string_view kNamedRelation =
    "(SELECT named_relation.oid"
    " FROM pg_catalog.pg_class AS named_relation"
    " JOIN pg_catalog.pg_namespace AS named_namespace ON named_namespace.oid = named_relation.relnamespace"
    " WHERE named_namespace.nspname = $1"
    " AND named_relation.relname = $2"
    " AND named_namespace.nspname <> 'pg_catalog'"
    " AND named_namespace.nspname <> 'information_schema'"
    " AND named_namespace.nspname NOT LIKE 'pg_toast%'"
    " AND named_namespace.nspname NOT LIKE 'pg_temp%')";

constexpr std::string_view kLookup =
    "SELECT relation.oid::bigint, relation.relkind::text"
    " FROM pg_catalog.pg_class AS relation"
    " JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace"
    " WHERE namespace.nspname = $1"
    " AND relation.relname = $2"
    " AND namespace.nspname <> 'pg_catalog'"
    " AND namespace.nspname <> 'information_schema'"
    " AND namespace.nspname NOT LIKE 'pg_toast%'"
    " AND namespace.nspname NOT LIKE 'pg_temp%'";

constexpr std::string_view kColumns =
    "SELECT attribute.attname,"
    " pg_catalog.format_type(attribute.atttypid, attribute.atttypmod),"
    " attribute.atttypid::bigint,"
    " type.typtype = 'e',"
    " enum_values.values,"
    " NOT attribute.attnotnull,"
    " pg_catalog.pg_get_expr(attribute_default.adbin, attribute_default.adrelid),"
    " pg_catalog.col_description(attribute.attrelid, attribute.attnum),"
    " CASE WHEN type.typtype = 'd' THEN pg_catalog.format_type(type.typbasetype, type.typtypmod) ELSE NULL END,"
    " attribute.attgenerated <> '',"
    // The type without its modifier: what grid edits cast their values to,
    // so a value too long for varchar(n) is refused instead of cut short.
    " pg_catalog.format_type(attribute.atttypid, -1)"
    " FROM pg_catalog.pg_attribute AS attribute"
    " JOIN pg_catalog.pg_type AS type ON type.oid = attribute.atttypid"
    " LEFT JOIN LATERAL (SELECT pg_catalog.array_agg(enum_label.enumlabel ORDER BY enum_label.enumsortorder) AS values"
    " FROM pg_catalog.pg_enum AS enum_label WHERE enum_label.enumtypid = type.oid) AS enum_values ON true"
    " LEFT JOIN pg_catalog.pg_attrdef AS attribute_default"
    " ON attribute_default.adrelid = attribute.attrelid AND attribute_default.adnum = attribute.attnum"
    " WHERE attribute.attrelid = $1::bigint::oid"
    " AND attribute.attnum > 0"
    " AND NOT attribute.attisdropped"
    " ORDER BY attribute.attnum";

constexpr std::string_view kPrimaryKey =
    "SELECT attribute.attname"
    " FROM pg_catalog.pg_index AS index"
    " JOIN LATERAL unnest(index.indkey) WITH ORDINALITY AS key(attnum, ordinal) ON true"
    " JOIN pg_catalog.pg_attribute AS attribute"
    " ON attribute.attrelid = index.indrelid AND attribute.attnum = key.attnum"
    " WHERE index.indrelid = $1::bigint::oid"
    " AND index.indisprimary"
    " ORDER BY key.ordinal";

constexpr std::string_view kUniqueIndexes =
    "SELECT attribute.attname, index_relation.relname, key.ordinal::bigint"
    " FROM pg_catalog.pg_index AS index"
    " JOIN LATERAL unnest(index.indkey) WITH ORDINALITY AS key(attnum, ordinal) ON true"
    " JOIN pg_catalog.pg_attribute AS attribute"
    " ON attribute.attrelid = index.indrelid AND attribute.attnum = key.attnum"
    " JOIN pg_catalog.pg_class AS index_relation ON index_relation.oid = index.indexrelid"
    " WHERE index.indrelid = $1::bigint::oid"
    " AND index.indisunique"
    " AND index.indisvalid"
    " AND index.indpred IS NULL"
    " AND index.indexprs IS NULL"
    " ORDER BY index_relation.relname, key.ordinal";

constexpr std::string_view kForeignKeys =
    "SELECT constraint_record.conname::text, attribute.attname, target_namespace.nspname,"
    " target_relation.relname, target_attribute.attname"
    " FROM pg_catalog.pg_constraint AS constraint_record"
    " JOIN pg_catalog.pg_attribute AS attribute"
    " ON attribute.attrelid = constraint_record.conrelid AND attribute.attnum = constraint_record.conkey[1]"
    " JOIN pg_catalog.pg_class AS target_relation ON target_relation.oid = constraint_record.confrelid"
    " JOIN pg_catalog.pg_namespace AS target_namespace ON target_namespace.oid = target_relation.relnamespace"
    " JOIN pg_catalog.pg_attribute AS target_attribute"
    " ON target_attribute.attrelid = constraint_record.confrelid"
    " AND target_attribute.attnum = constraint_record.confkey[1]"
    " WHERE constraint_record.conrelid = $1::bigint::oid"
    " AND constraint_record.contype = 'f'"
    " AND constraint_record.conparentid = 0"
    " AND pg_catalog.array_length(constraint_record.conkey, 1) = 1"
    " ORDER BY constraint_record.conname";

constexpr std::string_view kIndexedColumns =
    "SELECT DISTINCT attribute.attname"
    " FROM pg_catalog.pg_index AS index"
    " JOIN pg_catalog.pg_attribute AS attribute"
    " ON attribute.attrelid = index.indrelid AND attribute.attnum = index.indkey[0]"
    " WHERE index.indrelid = $1::bigint::oid"
    " AND index.indisvalid";

constexpr std::string_view kRowEstimate =
    "SELECT relation.reltuples::float8"
    " FROM pg_catalog.pg_class AS relation"
    " WHERE relation.oid = $1::bigint::oid";

constexpr std::string_view kPartitionedRowEstimate =
    "SELECT pg_catalog.sum(leaf.reltuples)::float8"
    " FROM pg_catalog.pg_partition_tree($1::bigint::oid::regclass) AS tree"
    " JOIN pg_catalog.pg_class AS leaf ON leaf.oid = tree.relid"
    " WHERE tree.isleaf"
    " AND leaf.reltuples >= 0";

// The text with its one relation placeholder replaced by the name subquery.
std::string by_name(std::string_view text) {
  const std::size_t at = text.find(kRelationPlaceholder);
  if (at == std::string_view::npos || text.find(kRelationPlaceholder, at + 1) != std::string_view::npos) {
    // The texts above are ours; one that breaks the rule is a build fault.
    std::fputs("A preview catalog text must hold its relation placeholder exactly once.\n", stderr);
    std::abort();
  }
  std::string sql(text.substr(0, at));
  sql += kNamedRelation;
  sql += text.substr(at + kRelationPlaceholder.size());
  return sql;
}

PreviewCatalogReads build_reads() {
  PreviewCatalogReads reads;
  reads.columns = by_name(kColumns);
  reads.primary_key = by_name(kPrimaryKey);
  reads.unique_indexes = by_name(kUniqueIndexes);
  reads.foreign_keys = by_name(kForeignKeys);
  reads.indexed_columns = by_name(kIndexedColumns);
  reads.row_estimate = by_name(kRowEstimate);
  reads.partitioned_row_estimate = by_name(kPartitionedRowEstimate);
  return reads;
}

CommandError preview_failed() {
  return CommandError(CommandErrorCode::table_preview_failed, "Orvane could not load data from this table.");
}

const std::optional<std::string>* field(const PostgresRow& row, std::size_t index) {
  return index < row.size() ? &row[index] : nullptr;
}

std::optional<std::string> text_field(const PostgresRow& row, std::size_t index) {
  const auto* cell = field(row, index);
  if (cell == nullptr || !*cell) return std::nullopt;
  return **cell;
}

std::optional<bool> bool_field(const PostgresRow& row, std::size_t index) {
  const auto* cell = field(row, index);
  if (cell == nullptr || !*cell) return std::nullopt;
  if (**cell == "t") return true;
  if (**cell == "f") return false;
  return std::nullopt;
}

template <class Integer>
std::optional<Integer> integer_field(const PostgresRow& row, std::size_t index) {
  const auto* cell = field(row, index);
  if (cell == nullptr || !*cell) return std::nullopt;
  const std::string& text = **cell;
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A one-dimensional text array in PostgreSQL's output form ("{a,\"b c\"}");
// none when the text is not one or holds a NULL element.
std::optional<std::vector<std::string>> parse_text_array(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::vector<std::string> elements;
  std::size_t at = 1;
  const std::size_t end = text.size() - 1;
  if (at == end) return elements;
  while (true) {
    std::string element;
    if (at < end && text[at] == '"') {
      ++at;
      bool closed = false;
      while (at < end) {
        const char c = text[at++];
        if (c == '\\') {
          if (at >= end) return std::nullopt;
          element += text[at++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          element += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      const std::size_t start = at;
      while (at < end && text[at] != ',') {
        if (text[at] == '"' || text[at] == '{' || text[at] == '}' || text[at] == '\\') return std::nullopt;
        ++at;
      }
      element.assign(text.substr(start, at - start));
      if (element.empty() || element == "NULL") return std::nullopt;
    }
    elements.push_back(std::move(element));
    if (at == end) return elements;
    if (text[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

std::vector<pw::QueryParam> preview_name_params(std::string_view schema, std::string_view relation) {
  std::vector<pw::QueryParam> params;
  params.push_back(pw::QueryParam{std::string(schema), kPostgresNameTypeOid});
  params.push_back(pw::QueryParam{std::string(relation), kPostgresNameTypeOid});
  return params;
}

std::string_view preview_relation_lookup_sql() { return kLookup; }

const PreviewCatalogReads& preview_catalog_reads() {
  static const PreviewCatalogReads reads = build_reads();
  return reads;
}

std::string_view preview_columns_by_oid_sql() { return kColumns; }

Result<std::optional<table_edits::ReadOnlyRelation>> postgres_grid_relation(std::string_view kind) {
  if (kind == "v") return std::optional<table_edits::ReadOnlyRelation>(table_edits::ReadOnlyRelation::view);
  if (kind == "m") {
    return std::optional<table_edits::ReadOnlyRelation>(table_edits::ReadOnlyRelation::materialized_view);
  }
  if (kind == "r" || kind == "p") return std::optional<table_edits::ReadOnlyRelation>();
  return fail(CommandError(CommandErrorCode::table_not_previewable, "This table or view cannot be previewed."));
}

Result<PreviewRelation> preview_relation_from_rows(const std::vector<PostgresRow>& rows) {
  if (rows.empty()) {
    return fail(CommandError(CommandErrorCode::table_not_found, "This table is no longer available."));
  }
  const auto oid = integer_field<std::int64_t>(rows.front(), 0);
  auto kind = text_field(rows.front(), 1);
  if (!oid || !kind) return fail(preview_failed());
  auto read_only = postgres_grid_relation(*kind);
  if (!read_only) return fail(std::move(read_only).error());
  return PreviewRelation{*oid, std::move(*kind), *read_only};
}

PostgresPreviewDisplayKind preview_display_kind(std::uint32_t type_oid) {
  switch (type_oid) {
    case 20:
    case 21:
    case 23:
    case 26:
    case 700:
    case 701:
    case 790:
    case 1700:
      return PostgresPreviewDisplayKind::numeric;
    case 16:
      return PostgresPreviewDisplayKind::boolean;
    case 17:
      return PostgresPreviewDisplayKind::binary;
    case 114:
    case 3802:
      return PostgresPreviewDisplayKind::json;
    case 1082:
    case 1083:
    case 1114:
    case 1184:
    case 1186:
    case 1266:
      return PostgresPreviewDisplayKind::temporal;
    default:
      return PostgresPreviewDisplayKind::text;
  }
}

std::string preview_cast_type(const std::vector<std::optional<std::string>>& row) {
  if (row.size() > 10 && row[10]) return *row[10];
  return row.size() > 1 && row[1] ? *row[1] : std::string();
}

Result<std::vector<PostgresPreviewColumn>> preview_columns_from_rows(const std::vector<PostgresRow>& rows) {
  std::vector<PostgresPreviewColumn> columns;
  columns.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.size() < 10) return fail(preview_failed());
    auto name = text_field(row, 0);
    auto database_type = text_field(row, 1);
    const auto type_oid = integer_field<std::uint32_t>(row, 2);
    const auto is_enum = bool_field(row, 3);
    const auto nullable = bool_field(row, 5);
    const auto generated = bool_field(row, 9);
    if (!name || !database_type || !type_oid || !is_enum || !nullable || !generated) return fail(preview_failed());
    std::optional<std::vector<std::string>> enum_values;
    if (row[4]) {
      enum_values = parse_text_array(*row[4]);
      if (!enum_values) return fail(preview_failed());
    }

    PostgresPreviewColumn column;
    column.name = std::move(*name);
    column.database_type = std::move(*database_type);
    column.is_enum = *is_enum;
    column.enum_values = std::move(enum_values);
    column.display_kind = preview_display_kind(*type_oid);
    column.nullable = *nullable;
    column.default_expression = row[6];
    column.comment = row[7];
    column.underlying_type = row[8];
    const std::optional<std::vector<std::string>> labels =
        column.is_enum && column.enum_values ? column.enum_values : std::nullopt;
    column.edit = table_edits::edit_column(column.database_type, column.display_kind, labels, std::nullopt, *generated);
    columns.push_back(std::move(column));
  }
  return columns;
}

Result<std::vector<std::string>> apply_primary_key(std::vector<PostgresPreviewColumn>& columns,
                                                   const std::vector<PostgresRow>& rows) {
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) {
    auto name = text_field(row, 0);
    if (!name) return fail(preview_failed());
    const auto position = static_cast<std::uint32_t>(keys.size() + 1);
    for (auto& column : columns) {
      if (column.name == *name) {
        column.primary_key_position = position;
        break;
      }
    }
    keys.push_back(std::move(*name));
  }
  return keys;
}

Status<> apply_unique_indexes(std::vector<PostgresPreviewColumn>& columns, const std::vector<PostgresRow>& rows) {
  for (const auto& row : rows) {
    auto column_name = text_field(row, 0);
    auto index_name = text_field(row, 1);
    const auto position = integer_field<std::uint32_t>(row, 2);
    if (!column_name || !index_name || !position) return fail(preview_failed());
    for (auto& column : columns) {
      if (column.name == *column_name) {
        column.unique_indexes.push_back(contracts::PostgresPreviewIndex{std::move(*index_name), *position});
        break;
      }
    }
  }
  return ok();
}

void apply_foreign_keys(std::vector<PostgresPreviewColumn>& columns, const std::vector<PostgresRow>& rows) {
  std::vector<table_insight::ForeignKeyPart> parts;
  for (const auto& row : rows) {
    auto constraint = text_field(row, 0);
    auto column = text_field(row, 1);
    auto schema = text_field(row, 2);
    auto table = text_field(row, 3);
    auto target = text_field(row, 4);
    if (!constraint || !column || !schema || !table || !target) continue;
    parts.push_back(table_insight::ForeignKeyPart{std::move(*constraint), std::move(*column), std::move(*schema),
                                                  std::move(*table), std::move(*target)});
  }
  table_insight::preview_metadata::assign_foreign_keys(columns, parts);
}

void apply_indexed(std::vector<PostgresPreviewColumn>& columns, const std::vector<PostgresRow>& rows) {
  table_insight::preview_metadata::mark_indexed(columns, rows);
}

std::optional<std::int64_t> preview_row_estimate(const std::vector<PostgresRow>& rows) {
  if (rows.empty()) return std::nullopt;
  const auto text = text_field(rows.front(), 0);
  if (!text) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  const double rounded = std::round(value);  // halves away from zero; -0 stays zero
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rounded);
}

runtime::Task<Result<PreviewCatalog>> read_preview_catalog(std::shared_ptr<pw::Client> client, std::string schema,
                                                           std::string relation, bool first_page) {
  const PreviewCatalogReads& reads = preview_catalog_reads();
  // All queued before the first answer is awaited: one exchange.
  auto lookup = client->queue_query(std::string(kLookup), preview_name_params(schema, relation));
  auto columns_read = client->queue_query(reads.columns, preview_name_params(schema, relation));
  auto key_read = client->queue_query(reads.primary_key, preview_name_params(schema, relation));
  auto unique_read = client->queue_query(reads.unique_indexes, preview_name_params(schema, relation));
  auto foreign_read = client->queue_query(reads.foreign_keys, preview_name_params(schema, relation));
  auto indexed_read = client->queue_query(reads.indexed_columns, preview_name_params(schema, relation));
  pw::QueuedQuery estimate_read;
  pw::QueuedQuery partitioned_read;
  if (first_page) {
    estimate_read = client->queue_query(reads.row_estimate, preview_name_params(schema, relation));
    partitioned_read = client->queue_query(reads.partitioned_row_estimate, preview_name_params(schema, relation));
  }

  // Every answer is awaited, even after a failure.
  auto lookup_wait = std::move(lookup).answer();
  auto lookup_answer = co_await std::move(lookup_wait);
  auto columns_wait = std::move(columns_read).answer();
  auto columns_answer = co_await std::move(columns_wait);
  auto key_wait = std::move(key_read).answer();
  auto key_answer = co_await std::move(key_wait);
  auto unique_wait = std::move(unique_read).answer();
  auto unique_answer = co_await std::move(unique_wait);
  auto foreign_wait = std::move(foreign_read).answer();
  auto foreign_answer = co_await std::move(foreign_wait);
  auto indexed_wait = std::move(indexed_read).answer();
  auto indexed_answer = co_await std::move(indexed_wait);
  std::optional<Result<pw::QueryResult, pw::DriverError>> estimate_answer;
  std::optional<Result<pw::QueryResult, pw::DriverError>> partitioned_answer;
  if (first_page) {
    // Awaited into locals first: g++ 12 mishandles a co_await inside a call's arguments.
    auto estimate_wait = std::move(estimate_read).answer();
    auto estimated = co_await std::move(estimate_wait);
    estimate_answer.emplace(std::move(estimated));
    auto partitioned_wait = std::move(partitioned_read).answer();
    auto partitioned_estimated = co_await std::move(partitioned_wait);
    partitioned_answer.emplace(std::move(partitioned_estimated));
  }

  if (!lookup_answer) co_return fail(map_preview_error(std::move(lookup_answer).error()));
  auto found = preview_relation_from_rows(lookup_answer->rows);
  if (!found) co_return fail(std::move(found).error());

  if (!columns_answer) co_return fail(map_preview_error(std::move(columns_answer).error()));
  auto columns = preview_columns_from_rows(columns_answer->rows);
  if (!columns) co_return fail(std::move(columns).error());

  if (!key_answer) co_return fail(map_preview_error(std::move(key_answer).error()));
  auto keys = apply_primary_key(*columns, key_answer->rows);
  if (!keys) co_return fail(std::move(keys).error());

  if (!unique_answer) co_return fail(map_preview_error(std::move(unique_answer).error()));
  auto unique = apply_unique_indexes(*columns, unique_answer->rows);
  if (!unique) co_return fail(std::move(unique).error());

  if (foreign_answer) apply_foreign_keys(*columns, foreign_answer->rows);
  if (indexed_answer) apply_indexed(*columns, indexed_answer->rows);

  PreviewCatalog catalog;
  catalog.relation = std::move(*found);
  if (first_page && catalog.relation.kind != "v") {
    const auto& chosen = catalog.relation.kind == "p" ? partitioned_answer : estimate_answer;
    if (chosen && *chosen) catalog.estimated_row_count = preview_row_estimate((*chosen)->rows);
  }
  catalog.cast_types.reserve(columns_answer->rows.size());
  for (const auto& row : columns_answer->rows) catalog.cast_types.push_back(preview_cast_type(row));
  catalog.columns = std::move(*columns);
  catalog.key_columns = std::move(*keys);
  co_return catalog;
}

}  // namespace orvane::connections
