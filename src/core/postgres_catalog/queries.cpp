#include "core/postgres_catalog/queries.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace orvane::postgres_catalog::queries {

namespace {

const char* const kSchemaTableQuery =
    "\n"
    "SELECT namespace.oid::bigint, namespace.nspname,\n"
    "       relation.oid::bigint, relation.relname, relation.relkind::text,\n"
    "       description.description\n"
    "FROM pg_catalog.pg_namespace AS namespace\n"
    "LEFT JOIN pg_catalog.pg_class AS relation\n"
    "  ON relation.relnamespace = namespace.oid\n"
    " AND relation.relkind IN ('r', 'p')\n"
    " AND NOT relation.relispartition\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = relation.oid\n"
    " AND description.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE ($1 OR (namespace.nspname <> 'pg_catalog'\n"
    "  AND namespace.nspname <> 'information_schema'\n"
    "  AND namespace.nspname NOT LIKE 'pg_toast%'\n"
    "  AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "ORDER BY namespace.nspname, relation.relname\n";

const char* const kSchemaObjectQuery =
    "\n"
    "SELECT 'view'::text, relation.oid::bigint, 0::int, NULL::bigint,\n"
    "       namespace.nspname::text, relation.relname::text, NULL::text, NULL::text,\n"
    "       description.description, NULL::text, NULL::text\n"
    "FROM pg_catalog.pg_class AS relation\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = relation.oid\n"
    " AND description.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE relation.relkind = 'v'\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'))\n"
    "UNION ALL\n"
    "SELECT 'materializedView'::text, relation.oid::bigint, 0::int, NULL::bigint,\n"
    "       namespace.nspname::text, relation.relname::text, NULL::text, NULL::text,\n"
    "       description.description, NULL::text, NULL::text\n"
    "FROM pg_catalog.pg_class AS relation\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = relation.oid\n"
    " AND description.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE relation.relkind = 'm'\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'))\n"
    "UNION ALL\n"
    "SELECT 'sequence'::text, relation.oid::bigint, 0::int, NULL::bigint,\n"
    "       namespace.nspname::text, relation.relname::text, NULL::text, NULL::text,\n"
    "       NULL::text, NULL::text, NULL::text\n"
    "FROM pg_catalog.pg_class AS relation\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "WHERE relation.relkind = 'S'\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'))\n"
    "UNION ALL\n"
    "SELECT CASE typ.typtype WHEN 'e' THEN 'enumType' WHEN 'd' THEN 'domainType'\n"
    "         WHEN 'r' THEN 'rangeType' WHEN 'b' THEN 'baseType' ELSE 'compositeType' END,\n"
    "       typ.oid::bigint, 0::int, NULL::bigint, namespace.nspname::text, typ.typname::text,\n"
    "       NULL::text, typ.typtype::text, pg_catalog.format_type(typ.oid, NULL),\n"
    "       description.description, NULL::text\n"
    "FROM pg_catalog.pg_type AS typ\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = typ.typnamespace\n"
    "LEFT JOIN pg_catalog.pg_class AS type_relation ON type_relation.oid = typ.typrelid\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = typ.oid\n"
    " AND description.classoid = 'pg_catalog.pg_type'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE typ.typtype IN ('e', 'd', 'c', 'r', 'b') AND typ.typelem = 0\n"
    "  AND (typ.typtype <> 'c' OR type_relation.relkind = 'c')\n"
    "  -- Base types come from extensions; list the ones something actually uses\n"
    "  -- (a column or a domain), not their internal helper types.\n"
    "  AND (typ.typtype <> 'b' OR (\n"
    "    namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "    AND (EXISTS (SELECT 1 FROM pg_catalog.pg_attribute AS attribute\n"
    "                 JOIN pg_catalog.pg_class AS used_by ON used_by.oid = attribute.attrelid\n"
    "                 WHERE attribute.atttypid = typ.oid AND NOT attribute.attisdropped\n"
    "                   AND used_by.relkind IN ('r', 'p', 'v', 'm', 'f', 'c'))\n"
    "         OR EXISTS (SELECT 1 FROM pg_catalog.pg_type AS domain_type\n"
    "                    WHERE domain_type.typbasetype = typ.oid))))\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'))\n"
    "UNION ALL\n"
    "SELECT CASE proc.prokind WHEN 'p' THEN 'procedure' ELSE 'function' END,\n"
    "       proc.oid::bigint, 0::int, NULL::bigint, namespace.nspname::text, proc.proname::text,\n"
    "       pg_catalog.pg_get_function_identity_arguments(proc.oid), NULL::text,\n"
    "       pg_catalog.pg_get_function_result(proc.oid), description.description, NULL::text\n"
    "FROM pg_catalog.pg_proc AS proc\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = proc.pronamespace\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = proc.oid\n"
    " AND description.classoid = 'pg_catalog.pg_proc'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE proc.prokind IN ('f', 'p')\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'))\n"
    "UNION ALL\n"
    "SELECT 'extension'::text, ext.oid::bigint, 0::int, NULL::bigint,\n"
    "       NULL::text, ext.extname::text, NULL::text, ext.extversion::text,\n"
    "       NULL::text, description.description, ext.extname::text\n"
    "FROM pg_catalog.pg_extension AS ext\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = ext.oid\n"
    " AND description.classoid = 'pg_catalog.pg_extension'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "ORDER BY 5 NULLS LAST, 6\n";

const char* const kStructuralQuery =
    "\n"
    "SELECT 'column'::text, relation.oid::bigint, attribute.attnum::int, relation.oid::bigint,\n"
    "       namespace.nspname::text, attribute.attname::text, NULL::text,\n"
    "       pg_catalog.format_type(attribute.atttypid, attribute.atttypmod),\n"
    "       CASE WHEN attribute.attnotnull THEN 'not null' ELSE 'nullable' END ||\n"
    "         coalesce(' · ' || pg_catalog.pg_get_expr(defaults.adbin, defaults.adrelid), ''),\n"
    "       description.description, NULL::text\n"
    "FROM pg_catalog.pg_attribute AS attribute\n"
    "JOIN pg_catalog.pg_class AS relation ON relation.oid = attribute.attrelid\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_attrdef AS defaults\n"
    "  ON defaults.adrelid = attribute.attrelid AND defaults.adnum = attribute.attnum\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = attribute.attrelid\n"
    " AND description.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
    " AND description.objsubid = attribute.attnum\n"
    "WHERE attribute.attnum > 0 AND NOT attribute.attisdropped\n"
    "  AND relation.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "       AND namespace.nspname NOT LIKE 'pg_toast%' AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "UNION ALL\n"
    "SELECT CASE con.contype WHEN 'p' THEN 'primaryKey' WHEN 'u' THEN 'uniqueConstraint'\n"
    "       WHEN 'f' THEN 'foreignKey' WHEN 'c' THEN 'checkConstraint' WHEN 'x' THEN 'exclusionConstraint' END,\n"
    "       con.oid::bigint, 0::int, con.conrelid::bigint, namespace.nspname::text,\n"
    "       con.conname::text, NULL::text, NULL::text,\n"
    "       pg_catalog.pg_get_constraintdef(con.oid), NULL::text, NULL::text\n"
    "FROM pg_catalog.pg_constraint AS con\n"
    "JOIN pg_catalog.pg_class AS relation ON relation.oid = con.conrelid\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "WHERE con.contype IN ('p', 'u', 'f', 'c', 'x')\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "       AND namespace.nspname NOT LIKE 'pg_toast%' AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "UNION ALL\n"
    "SELECT 'index'::text, index_class.oid::bigint, 0::int, relation.oid::bigint,\n"
    "       namespace.nspname::text, index_class.relname::text, NULL::text, NULL::text,\n"
    "       pg_catalog.pg_get_indexdef(index_class.oid),\n"
    "       description.description, NULL::text\n"
    "FROM pg_catalog.pg_index AS index_info\n"
    "JOIN pg_catalog.pg_class AS index_class ON index_class.oid = index_info.indexrelid\n"
    "JOIN pg_catalog.pg_class AS relation ON relation.oid = index_info.indrelid\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = index_class.oid\n"
    " AND description.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "       AND namespace.nspname NOT LIKE 'pg_toast%' AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "UNION ALL\n"
    "SELECT 'trigger'::text, trig.oid::bigint, 0::int, relation.oid::bigint,\n"
    "       namespace.nspname::text, trig.tgname::text, NULL::text, trig.tgenabled::text,\n"
    "       pg_catalog.pg_get_triggerdef(trig.oid), description.description, NULL::text\n"
    "FROM pg_catalog.pg_trigger AS trig\n"
    "JOIN pg_catalog.pg_class AS relation ON relation.oid = trig.tgrelid\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = trig.oid\n"
    " AND description.classoid = 'pg_catalog.pg_trigger'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE NOT trig.tgisinternal\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "       AND namespace.nspname NOT LIKE 'pg_toast%' AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "UNION ALL\n"
    "SELECT 'partition'::text, child.oid::bigint, 0::int, parent.oid::bigint,\n"
    "       namespace.nspname::text, child.relname::text, NULL::text, NULL::text,\n"
    "       pg_catalog.pg_get_expr(child.relpartbound, child.oid),\n"
    "       description.description, NULL::text\n"
    "FROM pg_catalog.pg_inherits AS inheritance\n"
    "JOIN pg_catalog.pg_class AS child ON child.oid = inheritance.inhrelid\n"
    "JOIN pg_catalog.pg_class AS parent ON parent.oid = inheritance.inhparent\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = child.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = child.oid\n"
    " AND description.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "       AND namespace.nspname NOT LIKE 'pg_toast%' AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "UNION ALL\n"
    "SELECT 'rule'::text, rewrite.oid::bigint, 0::int, relation.oid::bigint,\n"
    "       namespace.nspname::text, rewrite.rulename::text, NULL::text, NULL::text,\n"
    "       NULL::text, NULL::text, NULL::text\n"
    "FROM pg_catalog.pg_rewrite AS rewrite\n"
    "JOIN pg_catalog.pg_class AS relation ON relation.oid = rewrite.ev_class\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "WHERE rewrite.rulename <> '_RETURN'\n"
    "  AND ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "       AND namespace.nspname NOT LIKE 'pg_toast%' AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "UNION ALL\n"
    "SELECT 'policy'::text, policy.oid::bigint, 0::int, relation.oid::bigint,\n"
    "       namespace.nspname::text, policy.polname::text, NULL::text, policy.polcmd::text,\n"
    "       pg_catalog.pg_get_expr(policy.polqual, policy.polrelid),\n"
    "       description.description, NULL::text\n"
    "FROM pg_catalog.pg_policy AS policy\n"
    "JOIN pg_catalog.pg_class AS relation ON relation.oid = policy.polrelid\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_description AS description\n"
    "  ON description.objoid = policy.oid\n"
    " AND description.classoid = 'pg_catalog.pg_policy'::pg_catalog.regclass\n"
    " AND description.objsubid = 0\n"
    "WHERE ($1 OR (namespace.nspname <> 'pg_catalog' AND namespace.nspname <> 'information_schema'\n"
    "       AND namespace.nspname NOT LIKE 'pg_toast%' AND namespace.nspname NOT LIKE 'pg_temp%'))\n"
    "ORDER BY 5 NULLS LAST, 6, 3\n";
}  // namespace

const char* const schema_table_query = kSchemaTableQuery;
const char* const schema_object_query = kSchemaObjectQuery;
const char* const structural_query = kStructuralQuery;

namespace {

using contracts::PostgresCatalogFamily;
using contracts::PostgresCatalogIdentity;
using contracts::PostgresCatalogObjectKind;
using contracts::PostgresCatalogObjectRef;
using connections::PostgresRow;

// A column read as an integer of type T: none when the column is missing,
// NULL, or not a whole decimal number that fits.
template <class T>
std::optional<T> integer_at(const PostgresRow& row, std::size_t index) {
  if (index >= row.size() || !row[index]) return std::nullopt;
  const std::string& text = *row[index];
  T value{};
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// The column, or null when the row is too short.
const std::optional<std::string>* cell(const PostgresRow& row, std::size_t index) {
  return index < row.size() ? &row[index] : nullptr;
}
std::optional<std::string>* cell(PostgresRow& row, std::size_t index) {
  return index < row.size() ? &row[index] : nullptr;
}

// Takes the text out of the row.
std::optional<std::string> optional_text(PostgresRow& row, std::size_t index) {
  auto* value = cell(row, index);
  return value ? std::move(*value) : std::nullopt;
}

const std::unordered_map<std::string_view, PostgresCatalogObjectKind>& kind_words() {
  static const auto* words = [] {
    auto* map = new std::unordered_map<std::string_view, PostgresCatalogObjectKind>;
    for (const auto& entry : json::detail::enum_table<PostgresCatalogObjectKind>) {
      if (entry.value == PostgresCatalogObjectKind::synonym) continue;
      map->emplace(entry.text, entry.value);
    }
    return map;
  }();
  return *words;
}

PostgresCatalogObjectRef reference(const RowContext& context, std::int64_t object_id, std::int32_t sub_id,
                                   PostgresCatalogObjectKind kind) {
  return PostgresCatalogObjectRef{context.profile_id, context.session_generation, object_id, sub_id, kind};
}

std::string qualified(const std::optional<std::string>& schema, const std::string& name) {
  if (!schema) return name;
  std::string text;
  text.reserve(schema->size() + 1 + name.size());
  text.append(*schema);
  text.push_back('.');
  text.append(name);
  return text;
}

}  // namespace

std::optional<PostgresCatalogFamily> family_of(PostgresCatalogObjectKind kind) {
  using K = PostgresCatalogObjectKind;
  using F = PostgresCatalogFamily;
  switch (kind) {
    case K::schema: return std::nullopt;
    case K::table:
    case K::partitioned_table: return F::tables;
    case K::partition: return F::partitions;
    case K::view: return F::views;
    case K::materialized_view: return F::materialized_views;
    case K::column: return F::columns;
    case K::primary_key:
    case K::unique_constraint:
    case K::foreign_key:
    case K::check_constraint:
    case K::exclusion_constraint: return F::constraints;
    case K::index: return F::indexes;
    case K::sequence: return F::sequences;
    case K::enum_type:
    case K::domain_type:
    case K::composite_type:
    case K::range_type:
    case K::base_type: return F::types;
    case K::function: return F::functions;
    case K::procedure: return F::procedures;
    case K::trigger: return F::triggers;
    case K::rule: return F::rules;
    case K::policy: return F::policies;
    case K::extension: return F::extensions;
    case K::synonym: return F::synonyms;
  }
  return std::nullopt;
}

std::vector<PostgresCatalogIdentity> map_schema_table_rows(const RowContext& context, std::vector<PostgresRow> rows) {
  std::vector<PostgresCatalogIdentity> identities;
  identities.reserve(rows.size());
  for (auto& row : rows) {
    const auto* table_cell = cell(row, 2);
    if (!table_cell) continue;
    const bool has_table = table_cell->has_value();
    std::optional<std::int64_t> table_oid;
    if (has_table) {
      table_oid = integer_at<std::int64_t>(row, 2);
      if (!table_oid) continue;
      const auto* table_name = cell(row, 3);
      const auto* relkind = cell(row, 4);
      if (!table_name || !*table_name || !relkind || !*relkind) continue;
    }
    const auto schema_oid = integer_at<std::int64_t>(row, 0);
    auto* schema_name = cell(row, 1);
    if (!schema_oid || !schema_name || !*schema_name) continue;

    PostgresCatalogIdentity identity;
    if (!has_table) {
      identity.reference = reference(context, *schema_oid, 0, PostgresCatalogObjectKind::schema);
      identity.name = **schema_name;
      identity.qualified_name = **schema_name;
      identity.schema_name = std::move(**schema_name);
      identities.push_back(std::move(identity));
      continue;
    }
    const std::string& relkind = **cell(row, 4);
    PostgresCatalogObjectKind kind;
    if (relkind == "r") {
      kind = PostgresCatalogObjectKind::table;
    } else if (relkind == "p") {
      kind = PostgresCatalogObjectKind::partitioned_table;
    } else {
      continue;
    }
    identity.reference = reference(context, *table_oid, 0, kind);
    identity.name = std::move(**cell(row, 3));
    identity.schema_name = std::move(**schema_name);
    identity.qualified_name = qualified(identity.schema_name, identity.name);
    identity.comment = optional_text(row, 5);
    identity.family = PostgresCatalogFamily::tables;
    identities.push_back(std::move(identity));
  }
  return identities;
}

std::vector<PostgresCatalogIdentity> map_catalog_rows(const RowContext& context, std::vector<PostgresRow> rows) {
  const auto& words = kind_words();
  std::vector<PostgresCatalogIdentity> identities;
  identities.reserve(rows.size());
  for (auto& row : rows) {
    const auto* word = cell(row, 0);
    if (!word || !*word) continue;
    const auto found = words.find(std::string_view(**word));
    if (found == words.end()) continue;
    const PostgresCatalogObjectKind kind = found->second;
    const auto object_id = integer_at<std::int64_t>(row, 1);
    const auto sub_id = integer_at<std::int32_t>(row, 2);
    auto* name = cell(row, 5);
    if (!object_id || !sub_id || !name || !*name) continue;

    PostgresCatalogIdentity identity;
    identity.reference = reference(context, *object_id, *sub_id, kind);
    if (const auto parent_id = integer_at<std::int64_t>(row, 3);
        parent_id && (*parent_id != *object_id || *sub_id != 0)) {
      const auto parent_kind = kind == PostgresCatalogObjectKind::partition ? PostgresCatalogObjectKind::partitioned_table
                                                                            : PostgresCatalogObjectKind::table;
      identity.parent = reference(context, *parent_id, 0, parent_kind);
    }
    identity.schema_name = optional_text(row, 4);
    identity.name = std::move(**name);
    identity.qualified_name = qualified(identity.schema_name, identity.name);
    identity.signature = optional_text(row, 6);
    identity.subtype = optional_text(row, 7);
    identity.descriptor = optional_text(row, 8);
    identity.comment = optional_text(row, 9);
    identity.managed_by_extension = optional_text(row, 10);
    identity.family = family_of(kind);
    identities.push_back(std::move(identity));
  }
  return identities;
}

}  // namespace orvane::postgres_catalog::queries
