// The MySQL/MariaDB schema diagram read (see schema_diagram.hpp).
//
// MariaDB reports a system-versioned table with TABLE_TYPE "SYSTEM
// VERSIONED": it is read as a table like any other, so that its columns,
// keys and indexes resolve. Its primary key also names the hidden row_end
// column, which information_schema.COLUMNS does not list: key parts of such
// a table on a column that is not listed are left out.
#include "core/mysql/schema_diagram.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <tuple>

#include "core/mysql/catalog_values.hpp"
#include "core/text/unicode.hpp"

namespace orvane::mysql {
namespace {

using connections::MysqlTextRow;
using namespace schema_diagram;

constexpr std::string_view kTablesSql =
    "\nSELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE, TABLE_ROWS, TABLE_COMMENT\nFROM information_schema.TABLES\nWHERE "
    "TABLE_SCHEMA = ?\n  AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED', 'VIEW')\nORDER BY TABLE_NAME\n";
constexpr std::string_view kColumnsSql =
    "\nSELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION,\n       COLUMN_TYPE, IS_NULLABLE, "
    "COLUMN_DEFAULT, COLUMN_COMMENT, EXTRA\nFROM information_schema.COLUMNS\nWHERE TABLE_SCHEMA = ?\nORDER BY "
    "TABLE_NAME, ORDINAL_POSITION\n";
constexpr std::string_view kKeysSql =
    "\nSELECT usage_record.TABLE_SCHEMA, usage_record.TABLE_NAME,\n       usage_record.CONSTRAINT_NAME, "
    "constraint_record.CONSTRAINT_TYPE,\n       usage_record.COLUMN_NAME, usage_record.ORDINAL_POSITION\nFROM "
    "information_schema.TABLE_CONSTRAINTS AS constraint_record\nJOIN information_schema.KEY_COLUMN_USAGE AS "
    "usage_record\n  ON usage_record.CONSTRAINT_SCHEMA = constraint_record.CONSTRAINT_SCHEMA\n AND "
    "usage_record.TABLE_SCHEMA = constraint_record.TABLE_SCHEMA\n AND usage_record.TABLE_NAME = "
    "constraint_record.TABLE_NAME\n AND usage_record.CONSTRAINT_NAME = constraint_record.CONSTRAINT_NAME\nWHERE "
    "constraint_record.TABLE_SCHEMA = ?\n  AND constraint_record.CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE')\nORDER "
    "BY usage_record.TABLE_NAME, usage_record.CONSTRAINT_NAME, usage_record.ORDINAL_POSITION\n";
constexpr std::string_view kForeignKeysSql =
    "\nSELECT usage_record.TABLE_SCHEMA, usage_record.TABLE_NAME,\n       usage_record.CONSTRAINT_NAME, "
    "usage_record.COLUMN_NAME,\n       usage_record.REFERENCED_TABLE_SCHEMA, usage_record.REFERENCED_TABLE_NAME,\n  "
    "     usage_record.REFERENCED_COLUMN_NAME, usage_record.ORDINAL_POSITION,\n       constraint_record.MATCH_OPTION, "
    "constraint_record.UPDATE_RULE,\n       constraint_record.DELETE_RULE\nFROM information_schema.KEY_COLUMN_USAGE AS "
    "usage_record\nJOIN information_schema.REFERENTIAL_CONSTRAINTS AS constraint_record\n  ON "
    "constraint_record.CONSTRAINT_SCHEMA = usage_record.CONSTRAINT_SCHEMA\n AND constraint_record.CONSTRAINT_NAME = "
    "usage_record.CONSTRAINT_NAME\nWHERE usage_record.TABLE_SCHEMA = ?\n  AND usage_record.REFERENCED_TABLE_SCHEMA = "
    "?\n  AND usage_record.REFERENCED_TABLE_NAME IS NOT NULL\nORDER BY usage_record.TABLE_NAME, "
    "usage_record.CONSTRAINT_NAME, usage_record.ORDINAL_POSITION\n";
constexpr std::string_view kIndexesSql =
    "\nSELECT TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, NON_UNIQUE, INDEX_TYPE,\n       SEQ_IN_INDEX, COLUMN_NAME\nFROM "
    "information_schema.STATISTICS\nWHERE TABLE_SCHEMA = ?\nORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX\n";

CommandError schema_gone() {
  return {CommandErrorCode::diagram_schema_not_found, "This schema is no longer available."};
}

// A required text cell; none makes the row unreadable.
const std::string* text_at(const MysqlTextRow& row, std::size_t index) {
  if (index >= row.size() || !row[index]) return nullptr;
  return &*row[index];
}

template <class Number>
std::optional<Number> number_at(const MysqlTextRow& row, std::size_t index) {
  const std::string* text = text_at(row, index);
  if (text == nullptr || text->empty()) return std::nullopt;
  Number value{};
  const auto* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc{} || at != end) return std::nullopt;
  return value;
}

using TableKey = std::pair<std::string, std::string>;
using ColumnKey = std::tuple<std::string, std::string, std::string>;

runtime::Task<Result<std::vector<MysqlTextRow>>> rows_of(std::shared_ptr<connections::DriverConnection> connection,
                                                         std::string sql, std::vector<std::string> params) {
  auto reading = connection->mysql_text_rows(std::move(sql), std::move(params));
  auto rows = co_await std::move(reading);
  if (!rows) co_return fail(diagram_metadata_failed());
  co_return std::move(rows).value();
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

Result<DiagramForeignKeyMatch> mysql_foreign_key_match(std::string_view text) {
  const std::string upper = ascii_upper(text);
  if (upper == "SIMPLE" || upper == "NONE") return DiagramForeignKeyMatch::simple;
  if (upper == "FULL") return DiagramForeignKeyMatch::full;
  if (upper == "PARTIAL") return DiagramForeignKeyMatch::partial;
  return fail(diagram_metadata_failed());
}

Result<DiagramForeignKeyAction> mysql_foreign_key_action(std::string_view text) {
  const std::string upper = ascii_upper(text);
  if (upper == "NO ACTION") return DiagramForeignKeyAction::no_action;
  if (upper == "RESTRICT") return DiagramForeignKeyAction::restrict;
  if (upper == "CASCADE") return DiagramForeignKeyAction::cascade;
  if (upper == "SET NULL") return DiagramForeignKeyAction::set_null;
  if (upper == "SET DEFAULT") return DiagramForeignKeyAction::set_default;
  return fail(diagram_metadata_failed());
}

runtime::Task<Result<DiagramGraph>> load_mysql_schema_diagram(std::shared_ptr<connections::DriverConnection> connection,
                                                              DiagramContext context, std::string schema,
                                                              DiagramStepSink on_step) {
  const auto started = std::chrono::steady_clock::now();
  auto report = [&](DiagramLoadStep step) {
    if (on_step) on_step(step);
  };

  // 1-2. The current database must be the schema asked for.
  {
    auto reading = rows_of(connection, "SELECT DATABASE()", {});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    if (rows->empty() || text_at(rows->front(), 0) == nullptr || *text_at(rows->front(), 0) != schema) {
      co_return fail(schema_gone());
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  report(ConnectedStep{static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0))});

  // 3-4. Tables and views, numbered from 1 in name order.
  std::vector<RawTable> tables;
  std::map<TableKey, std::int64_t> table_ids;
  std::vector<std::int64_t> versioned;
  {
    auto reading = rows_of(connection, std::string(kTablesSql), {schema});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    for (const auto& row : *rows) {
      const std::string* table_schema = text_at(row, 0);
      const std::string* name = text_at(row, 1);
      const std::string* type = text_at(row, 2);
      if (table_schema == nullptr || name == nullptr || type == nullptr) co_return fail(diagram_metadata_failed());
      RawTable table;
      table.id = static_cast<std::int64_t>(tables.size()) + 1;
      table.schema_name = *table_schema;
      table.name = *name;
      if (*type == "BASE TABLE" || *type == "SYSTEM VERSIONED") {
        table.kind = DiagramTableKind::table;
        if (*type == "SYSTEM VERSIONED") versioned.push_back(table.id);
      } else if (*type == "VIEW") {
        table.kind = DiagramTableKind::view;
      } else {
        co_return fail(diagram_metadata_failed());
      }
      if (row.size() > 3 && row[3]) {
        const auto estimate = number_at<std::uint64_t>(row, 3);
        if (!estimate) co_return fail(diagram_metadata_failed());
        if (*estimate <= static_cast<std::uint64_t>(INT64_MAX)) table.estimated_rows = static_cast<std::int64_t>(*estimate);
      }
      if (table.kind == DiagramTableKind::table && row.size() > 4 && row[4] && !row[4]->empty()) {
        table.comment = *row[4];
      }
      table_ids[{table.schema_name, table.name}] = table.id;
      tables.push_back(std::move(table));
    }
  }
  {
    TablesStep step;
    for (const auto& table : tables) step.tables.push_back({table.schema_name, table.name});
    report(std::move(step));
  }
  auto table_id = [&](const std::string& table_schema, const std::string& name) -> std::optional<std::int64_t> {
    const auto found = table_ids.find({table_schema, name});
    if (found == table_ids.end()) return std::nullopt;
    return found->second;
  };

  // 5. Columns.
  std::vector<std::pair<std::int64_t, RawColumn>> columns;
  std::map<ColumnKey, std::int16_t> positions;
  {
    auto reading = rows_of(connection, std::string(kColumnsSql), {schema});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    report(ColumnsStep{static_cast<std::uint32_t>(std::min<std::size_t>(rows->size(), UINT32_MAX))});
    for (const auto& row : *rows) {
      const std::string* table_schema = text_at(row, 0);
      const std::string* table_name = text_at(row, 1);
      const std::string* name = text_at(row, 2);
      const auto position = number_at<std::uint64_t>(row, 3);
      const std::string* type = text_at(row, 4);
      const std::string* nullable = text_at(row, 5);
      const std::string* comment = text_at(row, 7);
      const std::string* extra = text_at(row, 8);
      if (!table_schema || !table_name || !name || !position || !type || !nullable || !comment || !extra) {
        co_return fail(diagram_metadata_failed());
      }
      const auto owner = table_id(*table_schema, *table_name);
      if (!owner || *position >= 32768) co_return fail(diagram_metadata_failed());
      RawColumn column;
      column.name = *name;
      column.database_type = *type;
      column.default_expression = row.size() > 6 ? row[6] : std::nullopt;
      if (!comment->empty()) column.comment = *comment;
      column.ordinal_position = static_cast<std::int16_t>(*position);
      column.nullable = *nullable == "YES";
      column.generated = mysql_column_generated(*extra);
      if (mysql_column_auto_increment(*extra)) column.identity = DiagramColumnIdentity::by_default;
      positions[{*table_schema, *table_name, *name}] = column.ordinal_position;
      columns.emplace_back(*owner, std::move(column));
    }
  }
  auto position_of = [&](const std::string& table_schema, const std::string& table_name,
                         const std::string& column) -> std::optional<std::int16_t> {
    const auto found = positions.find({table_schema, table_name, column});
    if (found == positions.end()) return std::nullopt;
    return found->second;
  };

  // 6. Primary and unique keys.
  std::vector<RawKeyConstraint> keys;
  {
    auto reading = rows_of(connection, std::string(kKeysSql), {schema});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    for (const auto& row : *rows) {
      const std::string* table_schema = text_at(row, 0);
      const std::string* table_name = text_at(row, 1);
      const std::string* name = text_at(row, 2);
      const std::string* type = text_at(row, 3);
      const std::string* column = text_at(row, 4);
      if (!table_schema || !table_name || !name || !type || !column || !number_at<std::uint64_t>(row, 5)) {
        co_return fail(diagram_metadata_failed());
      }
      const auto owner = table_id(*table_schema, *table_name);
      const auto position = position_of(*table_schema, *table_name, *column);
      if (owner && !position && std::find(versioned.begin(), versioned.end(), *owner) != versioned.end()) continue;
      if (!owner || !position) co_return fail(diagram_metadata_failed());
      if (!keys.empty() && keys.back().table_id == *owner && keys.back().name == *name) {
        keys.back().column_positions.push_back(*position);
        continue;
      }
      RawKeyConstraint key;
      key.name = *name;
      key.table_id = *owner;
      key.column_positions = {*position};
      if (*type == "PRIMARY KEY") {
        key.kind = DiagramConstraintKind::primary;
      } else if (*type == "UNIQUE") {
        key.kind = DiagramConstraintKind::unique;
      } else {
        co_return fail(diagram_metadata_failed());
      }
      keys.push_back(std::move(key));
    }
  }

  // 7. Foreign keys inside the schema.
  std::vector<RawForeignKey> foreign_keys;
  {
    auto reading = rows_of(connection, std::string(kForeignKeysSql), {schema, schema});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    for (const auto& row : *rows) {
      const std::string* cells[11] = {};
      for (std::size_t at = 0; at < 11; ++at) {
        if (at == 7) continue;
        cells[at] = text_at(row, at);
        if (cells[at] == nullptr) co_return fail(diagram_metadata_failed());
      }
      if (!number_at<std::uint64_t>(row, 7)) co_return fail(diagram_metadata_failed());
      const auto source = table_id(*cells[0], *cells[1]);
      const auto target = table_id(*cells[4], *cells[5]);
      const auto source_position = position_of(*cells[0], *cells[1], *cells[3]);
      const auto target_position = position_of(*cells[4], *cells[5], *cells[6]);
      if (!source || !target || !source_position || !target_position) co_return fail(diagram_metadata_failed());
      if (!foreign_keys.empty() && foreign_keys.back().source_table_id == *source &&
          foreign_keys.back().constraint_name == *cells[2]) {
        foreign_keys.back().source_columns.push_back(*source_position);
        foreign_keys.back().target_columns.push_back(*target_position);
        continue;
      }
      auto match = mysql_foreign_key_match(*cells[8]);
      if (!match) co_return fail(std::move(match).error());
      auto on_update = mysql_foreign_key_action(*cells[9]);
      if (!on_update) co_return fail(std::move(on_update).error());
      auto on_delete = mysql_foreign_key_action(*cells[10]);
      if (!on_delete) co_return fail(std::move(on_delete).error());
      RawForeignKey key;
      key.constraint_name = *cells[2];
      key.source_columns = {*source_position};
      key.target_columns = {*target_position};
      key.source_table_id = *source;
      key.target_table_id = *target;
      key.deferrable = false;
      key.initially_deferred = false;
      key.validated = true;
      key.match_type = *match;
      key.on_update = *on_update;
      key.on_delete = *on_delete;
      foreign_keys.push_back(std::move(key));
    }
  }
  report(relationships_step(tables, foreign_keys));

  // 9. Indexes; rows of objects that are not listed are passed over.
  std::vector<RawIndex> indexes;
  {
    auto reading = rows_of(connection, std::string(kIndexesSql), {schema});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    for (const auto& row : *rows) {
      const std::string* table_schema = text_at(row, 0);
      const std::string* table_name = text_at(row, 1);
      const std::string* name = text_at(row, 2);
      const auto non_unique = number_at<std::int64_t>(row, 3);
      const std::string* method = text_at(row, 4);
      if (!table_schema || !table_name || !name || !non_unique || !method || !number_at<std::uint64_t>(row, 5)) {
        co_return fail(diagram_metadata_failed());
      }
      const auto owner = table_id(*table_schema, *table_name);
      if (!owner) continue;
      std::int16_t position = 0;
      if (const std::string* column = text_at(row, 6)) {
        const auto found = position_of(*table_schema, *table_name, *column);
        if (!found) co_return fail(diagram_metadata_failed());
        position = *found;
      }
      if (!indexes.empty() && indexes.back().table_id == *owner && indexes.back().name == *name) {
        indexes.back().column_positions.push_back(position);
        continue;
      }
      RawIndex index;
      index.name = *name;
      index.method = text::ascii_lower(*method);
      index.column_positions = {position};
      index.table_id = *owner;
      index.unique = *non_unique == 0;
      index.primary = *name == "PRIMARY";
      index.partial = false;
      index.constraint_backed = index.unique;
      indexes.push_back(std::move(index));
    }
  }

  co_return build_diagram_graph(context, std::move(schema), std::move(tables), std::move(columns), std::move(keys),
                                std::move(foreign_keys), std::move(indexes));
}

}  // namespace orvane::mysql
