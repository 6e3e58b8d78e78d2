// The one-pass catalog snapshot of a SQLite database.
#include <sqlite3.h>

#include <climits>
#include <map>

#include "core/engine_catalog/mod.hpp"
#include "core/engine_catalog/sqlite.hpp"

namespace orvane::engine_catalog::sqlite {
namespace {

using contracts::PostgresCatalogFamily;
using contracts::PostgresCatalogObjectKind;
using contracts::PostgresCatalogObjectRef;

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

Result<std::vector<SchemaRow>> schema_rows(orvane::sqlite::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT type, name, tbl_name, sql FROM sqlite_schema\n"
      "             WHERE name NOT LIKE 'sqlite_%'\n"
      "             ORDER BY name COLLATE NOCASE, name");
  if (!statement || sqlite3_bind_parameter_count(statement->handle()) != 0) return fail(metadata_failed());
  std::vector<SchemaRow> rows;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(metadata_failed());
    if (!*stepped) return rows;
    auto type = statement->column_text(0);
    auto name = statement->column_text(1);
    auto table = statement->column_text(2);
    if (!type || !name || !table) return fail(metadata_failed());
    rows.push_back({std::move(*type), std::move(*name), std::move(*table), statement->column_text(3)});
  }
}

}  // namespace

Result<contracts::PostgresCatalogIndexSnapshot> catalog_index(orvane::sqlite::Connection& connection,
                                                              std::string profile_id, std::string session_generation,
                                                              std::uint64_t index_generation) {
  constexpr std::string_view main = "main";
  auto rows = schema_rows(connection);
  if (!rows) return fail(std::move(rows).error());
  CatalogBuilder builder(std::move(profile_id), std::move(session_generation));
  std::map<std::string, PostgresCatalogObjectRef, std::less<>> tables;

  for (const auto& row : *rows) {
    const bool is_view = row.type == "view";
    if (!is_view && row.type != "table") continue;
    CatalogEntry entry;
    entry.schema = main;
    entry.name = row.name;
    entry.family = is_view ? PostgresCatalogFamily::views : PostgresCatalogFamily::tables;
    entry.kind = is_view ? PostgresCatalogObjectKind::view : PostgresCatalogObjectKind::table;
    const PostgresCatalogObjectRef reference = builder.add(entry);

    auto columns = column_rows(connection, row.name);
    if (!columns) return fail(std::move(columns).error());
    for (const auto& column : *columns) {
      const std::int64_t ordinal = column.cid < INT32_MAX ? column.cid + 1 : INT32_MAX;
      const auto sub_id = ordinal > INT32_MAX || ordinal < INT32_MIN ? INT32_MAX : static_cast<std::int32_t>(ordinal);
      builder.add_column(reference, row.name, main, column.name, sub_id, column.declared_type);
    }
    if (is_view) continue;

    auto child = [&](PostgresCatalogFamily family, PostgresCatalogObjectKind kind, std::string_view name,
                     std::optional<std::string_view> subtype = std::nullopt) {
      CatalogEntry object;
      object.schema = main;
      object.name = name;
      object.parent.emplace(&reference, row.name);
      object.family = family;
      object.kind = kind;
      object.subtype = subtype;
      builder.add(object);
    };

    if (auto key = engine_pages::sequence::sqlite::rowid_key(row.sql, *columns)) {
      const std::string name = engine_pages::sequence::column_sequence_name(row.name, key->column);
      child(PostgresCatalogFamily::sequences, PostgresCatalogObjectKind::sequence, name,
            key->autoincrement ? "auto-increment" : "rowid");
    }
    if (!primary_key(*columns).empty()) {
      child(PostgresCatalogFamily::constraints, PostgresCatalogObjectKind::primary_key, row.name + "_pkey");
    }
    auto indexes = index_rows(connection, row.name);
    if (!indexes) return fail(std::move(indexes).error());
    for (const auto& index : *indexes) {
      if (index.origin == "u")
        child(PostgresCatalogFamily::constraints, PostgresCatalogObjectKind::unique_constraint, index.name);
      child(PostgresCatalogFamily::indexes, PostgresCatalogObjectKind::index, index.name);
    }
    auto keys = foreign_key_parts(connection, row.name);
    if (!keys) return fail(std::move(keys).error());
    for (std::size_t i = 0; i < keys->size(); ++i) {
      if (i > 0 && (*keys)[i].id == (*keys)[i - 1].id) continue;
      child(PostgresCatalogFamily::constraints, PostgresCatalogObjectKind::foreign_key,
            foreign_key_name(row.name, (*keys)[i].id));
    }
    const auto clauses = check_clauses(row.sql.value_or(std::string()));
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      const std::string name = clauses[i].name ? *clauses[i].name : row.name + "_check_" + std::to_string(i + 1);
      child(PostgresCatalogFamily::constraints, PostgresCatalogObjectKind::check_constraint, name);
    }
    tables.insert_or_assign(row.name, reference);
  }

  for (const auto& row : *rows) {
    if (row.type != "trigger") continue;
    auto table = tables.find(row.tbl_name);
    if (table == tables.end()) continue;
    CatalogEntry entry;
    entry.schema = main;
    entry.name = row.name;
    entry.parent.emplace(&table->second, table->first);
    entry.family = PostgresCatalogFamily::triggers;
    entry.kind = PostgresCatalogObjectKind::trigger;
    builder.add(entry);
  }
  return std::move(builder).snapshot(index_generation);
}

}  // namespace orvane::engine_catalog::sqlite
