// SQL Server table reads of the grid (see table_reads.hpp). Everything goes
// through DriverConnection::sqlserver_param_rows (sp_executesql), so the
// statements and the mapping of server errors do not depend on the driver.
#include "core/sqlserver/table_reads.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/table_filter/filter.hpp"

namespace orvane::connections {

runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> DriverConnection::sqlserver_param_rows(
    std::string, std::vector<std::string>) {
  co_return fail(DriverReadError{});
}

}  // namespace orvane::connections

namespace orvane::sqlserver {
namespace {

using connections::DriverReadError;
using connections::SqlServerCell;
using connections::SqlServerRow;
using contracts::PostgresPreviewColumn;
using contracts::PostgresPreviewDisplayKind;
using contracts::PostgresTablePreview;

CommandError table_gone() { return {CommandErrorCode::table_not_found, "This table is no longer available."}; }

CommandError read_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."};
}

CommandError read_refused() {
  return {CommandErrorCode::table_preview_permission_denied, "The connected user is not allowed to read this table."};
}

CommandError map_read_error(const DriverReadError& error) {
  switch (error.server_number.value_or(0)) {
    case 229:  // permission denied on the object
    case 230:  // permission denied on a column
    case 262:  // permission denied in the database
      return read_refused();
    case 208:  // invalid object name
      return table_gone();
    default:
      return read_failed();
  }
}

// The user table or view of that schema and name: its object id.
constexpr std::string_view kRelationQuery =
    "SELECT CAST(o.object_id AS BIGINT) FROM sys.objects AS o JOIN sys.schemas AS s ON s.schema_id = o.schema_id "
    "WHERE s.name = @P1 AND o.name = @P2 AND o.type IN ('U', 'V')";

// The columns of an object in column order: name, type name, max_length,
// precision, scale.
constexpr std::string_view kColumnsQuery =
    "SELECT c.name, t.name, CAST(c.max_length AS INT), CAST(c.precision AS INT), CAST(c.scale AS INT) "
    "FROM sys.columns AS c JOIN sys.types AS t ON t.user_type_id = c.user_type_id "
    "WHERE c.object_id = CAST(@P1 AS BIGINT) ORDER BY c.column_id";

std::optional<std::int64_t> parse_i64(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || at != end) return std::nullopt;
  return value;
}

// The cell as a 64-bit integer: integer cells by value, text by parsing.
std::optional<std::int64_t> cell_i64(const SqlServerRow& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  const auto& cell = row[index];
  switch (cell.type) {
    case SqlServerCell::Type::null:
      return std::nullopt;
    case SqlServerCell::Type::bit:
    case SqlServerCell::Type::int32:
    case SqlServerCell::Type::uint8:
      return cell.number;
    case SqlServerCell::Type::other:
      return cell.text ? parse_i64(*cell.text) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> cell_text(const SqlServerRow& row, std::size_t index) {
  if (index >= row.size() || row[index].type == SqlServerCell::Type::null) return std::nullopt;
  return row[index].text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The display label of a column type.
std::string type_label(std::string_view type_name, std::int64_t max_length, std::int64_t precision, std::int64_t scale) {
  const auto name = lower_ascii(type_name);
  if (name == "char" || name == "varchar" || name == "binary" || name == "varbinary") {
    return max_length == -1 ? fmt::format("{}(max)", name) : fmt::format("{}({})", name, max_length);
  }
  if (name == "nchar" || name == "nvarchar") {
    return max_length == -1 ? fmt::format("{}(max)", name) : fmt::format("{}({})", name, max_length / 2);
  }
  if (name == "decimal" || name == "numeric") return fmt::format("{}({},{})", name, precision, scale);
  if (name == "time" || name == "datetime2" || name == "datetimeoffset") {
    return scale == 7 ? name : fmt::format("{}({})", name, scale);
  }
  if (name == "timestamp") return "rowversion";
  return std::string(type_name);
}

struct TableShape {
  std::vector<table_filter::FilterColumn> columns;
  std::vector<std::string> type_names;  // lower-case base type names
};

runtime::Task<Result<std::vector<SqlServerRow>>> read_rows(std::shared_ptr<connections::DriverConnection> connection,
                                                           std::string sql, std::vector<std::string> params) {
  auto read = connection->sqlserver_param_rows(std::move(sql), std::move(params));
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(map_read_error(rows.error()));
  co_return std::move(rows).value();
}

runtime::Task<Result<TableShape>> table_shape(std::shared_ptr<connections::DriverConnection> connection,
                                              std::string schema, std::string table) {
  auto relation_read = read_rows(connection, std::string(kRelationQuery), {std::move(schema), std::move(table)});
  auto relation = co_await std::move(relation_read);
  if (!relation) co_return fail(std::move(relation).error());
  if (relation->empty()) co_return fail(table_gone());
  const auto object_id = cell_i64(relation->front(), 0);
  if (!object_id) co_return fail(read_failed());
  auto columns_read = read_rows(connection, std::string(kColumnsQuery), {fmt::format("{}", *object_id)});
  auto column_rows = co_await std::move(columns_read);
  if (!column_rows) co_return fail(std::move(column_rows).error());
  TableShape shape;
  for (const auto& row : *column_rows) {
    auto name = cell_text(row, 0);
    auto type = cell_text(row, 1);
    if (!name || !type) co_return fail(read_failed());
    shape.columns.push_back({*name, type_label(*type, cell_i64(row, 2).value_or(0), cell_i64(row, 3).value_or(0),
                                               cell_i64(row, 4).value_or(0))});
    shape.type_names.push_back(lower_ascii(*type));
  }
  co_return shape;
}

PostgresPreviewDisplayKind display_kind_of(const std::string& type) {
  if (type == "binary" || type == "varbinary" || type == "image" || type == "timestamp") {
    return PostgresPreviewDisplayKind::binary;
  }
  if (type == "bit") return PostgresPreviewDisplayKind::boolean;
  if (type.find("date") != std::string::npos || type.find("time") != std::string::npos) {
    return PostgresPreviewDisplayKind::temporal;
  }
  for (std::string_view numeric :
       {"tinyint", "smallint", "int", "bigint", "decimal", "numeric", "float", "real", "money", "smallmoney"}) {
    if (type == numeric) return PostgresPreviewDisplayKind::numeric;
  }
  return PostgresPreviewDisplayKind::text;
}

// "[name]" with every "]" doubled.
std::string bracket(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    if (c == ']') out += ']';
    out += c;
  }
  out += ']';
  return out;
}

}  // namespace

std::string qualified(std::string_view schema, std::string_view table) {
  return fmt::format("{}.{}", bracket(schema), bracket(table));
}

runtime::Task<Result<std::optional<std::int64_t>>> count_table_rows(
    std::shared_ptr<connections::DriverConnection> connection, std::string schema, std::string table,
    std::string filter_text) {
  auto shape_read = table_shape(connection, schema, table);
  auto shape = co_await std::move(shape_read);
  if (!shape) co_return fail(std::move(shape).error());
  auto filter =
      table_filter::compile_filter_dialect(filter_text, shape->columns, table_filter::FilterDialect::SqlServer);
  if (!filter) co_return fail(read_failed());
  auto sql = fmt::format("SELECT COUNT_BIG(*) FROM {} WHERE ({})", qualified(schema, table), filter->sql);
  auto count_read = read_rows(connection, std::move(sql), std::move(filter->params));
  auto rows = co_await std::move(count_read);
  if (!rows) co_return fail(std::move(rows).error());
  if (rows->empty()) co_return fail(read_failed());
  auto count = cell_i64(rows->front(), 0);
  if (!count) co_return fail(read_failed());
  co_return std::optional<std::int64_t>(*count);
}

// A plain page read: every column as the driver's text (binary columns as a
// size note), the sorts of the request; no row identities and no editing.
runtime::Task<Result<PostgresTablePreview>> load_table_preview(std::shared_ptr<connections::DriverConnection> connection,
                                                               connections::TablePreviewRequest request,
                                                               std::string session_id) {
  auto shape_read = table_shape(connection, request.schema_name, request.table_name);
  auto shape = co_await std::move(shape_read);
  if (!shape) co_return fail(std::move(shape).error());
  auto filter =
      table_filter::compile_filter_dialect(request.filter_text, shape->columns, table_filter::FilterDialect::SqlServer);
  if (!filter) co_return fail(read_failed());

  PostgresTablePreview page;
  page.profile_id = request.profile_id;
  page.schema_name = request.schema_name;
  page.table_name = request.table_name;
  page.session_generation = std::move(session_id);
  page.offset = request.offset;
  page.page_size = std::clamp<std::uint32_t>(request.page_size, 25, 500);
  page.unstable_order = true;
  std::vector<std::string> select;
  for (std::size_t column_idx = 0; column_idx < shape->columns.size(); ++column_idx) {
    PostgresPreviewColumn column;
    column.name = shape->columns[column_idx].name;
    column.database_type = shape->columns[column_idx].data_type;
    column.display_kind = display_kind_of(shape->type_names[column_idx]);
    const auto quoted = bracket(column.name);
    if (column.display_kind == PostgresPreviewDisplayKind::binary) {
      select.push_back(fmt::format(
          "CASE WHEN {0} IS NULL THEN NULL ELSE CONCAT(N'<binary \u00b7 ', DATALENGTH({0}), N' bytes>') END", quoted));
    } else {
      select.push_back(quoted);
    }
    page.columns.push_back(std::move(column));
  }
  std::vector<std::string> order;
  for (const auto& sort : request.sorts) {
    const bool known = std::any_of(page.columns.begin(), page.columns.end(),
                                   [&](const PostgresPreviewColumn& column) { return column.name == sort.column; });
    if (!known) continue;
    order.push_back(fmt::format("{} {}", bracket(sort.column),
                                sort.direction == contracts::PostgresPreviewSortDirection::desc ? "DESC" : "ASC"));
  }
  if (order.empty()) order.emplace_back("(SELECT NULL)");
  page.query_sql = fmt::format("SELECT {} FROM {} WHERE ({}) ORDER BY {} OFFSET {} ROWS FETCH NEXT {} ROWS ONLY",
                               select.empty() ? std::string("1") : fmt::format("{}", fmt::join(select, ", ")),
                               qualified(request.schema_name, request.table_name), filter->sql,
                               fmt::join(order, ", "), request.offset, static_cast<std::uint64_t>(page.page_size) + 1);
  page.query_parameters = filter->params;
  auto page_read = read_rows(connection, page.query_sql, filter->params);
  auto rows = co_await std::move(page_read);
  if (!rows) co_return fail(std::move(rows).error());
  for (const auto& row : *rows) {
    if (page.rows.size() == page.page_size) {
      page.has_more = true;
      break;
    }
    contracts::PostgresPreviewRow out;
    for (std::size_t column_idx = 0; column_idx < page.columns.size(); ++column_idx) {
      out.cells.push_back(cell_text(row, column_idx));
    }
    page.rows.push_back(std::move(out));
  }
  co_return page;
}

}  // namespace orvane::sqlserver
