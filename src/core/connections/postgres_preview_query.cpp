// The page query of a PostgreSQL table preview; see postgres_preview_query.hpp.
#include "core/connections/postgres_preview_query.hpp"

#include <limits>

#include "core/sql_statements/sql_statements.hpp"

namespace orvane::connections {

namespace {

using contracts::PostgresPreviewColumn;
using contracts::PostgresPreviewDisplayKind;
using contracts::PostgresPreviewSort;
using contracts::PostgresPreviewSortDirection;

CommandError preview_failed() {
  return CommandError(CommandErrorCode::table_preview_failed, "Orvane could not load data from this table.");
}

std::string select_list(const std::vector<PostgresPreviewColumn>& columns) {
  if (columns.empty()) return "NULL::text";
  std::string list;
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    if (column_idx > 0) list += ", ";
    const std::string quoted = quote_identifier(columns[column_idx].name);
    if (columns[column_idx].display_kind == PostgresPreviewDisplayKind::binary) {
      // The bytes stay on the server; the grid gets their size.
      list += "CASE WHEN " + quoted + " IS NULL THEN NULL ELSE '<binary \u00b7 ' || " +
              "pg_catalog.pg_size_pretty(pg_catalog.octet_length(" + quoted + ")::bigint) || '>' END";
    } else {
      list += quoted + "::text";
    }
  }
  return list;
}

bool has_column(const std::vector<PostgresPreviewColumn>& columns, const std::string& name) {
  for (const auto& column : columns) {
    if (column.name == name) return true;
  }
  return false;
}

bool sorted_on(const std::vector<PostgresPreviewSort>& sorts, const std::string& name) {
  for (const auto& sort : sorts) {
    if (sort.column == name) return true;
  }
  return false;
}

}  // namespace

Result<std::string> build_preview_query(std::string_view schema, std::string_view relation,
                                        const std::vector<PostgresPreviewColumn>& columns,
                                        const std::vector<std::string>& key_columns,
                                        const std::vector<std::string>& keyless_order,
                                        const std::vector<PostgresPreviewSort>& sorts, std::string_view filter_sql,
                                        std::uint32_t offset, std::uint32_t page_size) {
  const std::string quoted_relation = quote_identifier(relation);
  // Qualified by the relation alone: the relation's own column, not the
  // text-cast result column of the same name.
  auto qualified = [&quoted_relation](std::string_view column) {
    return quoted_relation + "." + quote_identifier(column);
  };

  std::vector<std::string> items;
  if (!sorts.empty()) {
    for (const auto& sort : sorts) {
      if (!has_column(columns, sort.column)) return fail(preview_failed());
    }
    for (const auto& sort : sorts) {
      const bool descending = sort.direction == PostgresPreviewSortDirection::desc;
      items.push_back(qualified(sort.column) + (descending ? " DESC NULLS FIRST" : " ASC NULLS LAST"));
    }
    for (const auto& key : key_columns) {
      if (!sorted_on(sorts, key)) items.push_back(qualified(key) + " ASC");
    }
    for (const auto& item : keyless_order) items.push_back(item + " ASC");
  } else if (!key_columns.empty()) {
    for (const auto& key : key_columns) items.push_back(qualified(key) + " ASC");
  } else {
    for (const auto& item : keyless_order) items.push_back(item + " ASC");
  }

  std::string order;
  if (!items.empty()) {
    order = " ORDER BY ";
    for (std::size_t item_idx = 0; item_idx < items.size(); ++item_idx) {
      if (item_idx > 0) order += ", ";
      order += items[item_idx];
    }
  }

  const std::uint32_t limit = page_size == std::numeric_limits<std::uint32_t>::max() ? page_size : page_size + 1;
  std::string sql = "SELECT " + select_list(columns) + " FROM " + quote_identifier(schema) + "." + quoted_relation +
                    " WHERE (";
  sql += filter_sql;
  sql += ")" + order + " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
  return sql;
}

std::vector<std::string> postgres_keyless_order(std::string_view kind, const std::vector<PostgresPreviewColumn>& columns) {
  if (kind == "r" || kind == "p" || kind == "m") return {"tableoid", "ctid"};
  std::vector<std::string> items;
  items.reserve(columns.size());
  for (const auto& column : columns) items.push_back(quote_identifier(column.name) + "::text");
  return items;
}

}  // namespace orvane::connections
