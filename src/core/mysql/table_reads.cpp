// MySQL/MariaDB table reads of the grid (see table_reads.hpp). Everything
// goes through DriverConnection::mysql_text_rows, so the statements and the
// mapping of server errors are the same whichever driver runs them.
#include "core/mysql/table_reads.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/table_filter/filter.hpp"

namespace orvane::connections {

runtime::Task<Result<std::vector<MysqlTextRow>, DriverReadError>> DriverConnection::mysql_text_rows(
    std::string, std::vector<std::string>) {
  co_return fail(DriverReadError{});
}

}  // namespace orvane::connections

namespace orvane::mysql {
namespace {

using connections::DriverReadError;
using connections::MysqlFlavour;
using connections::MysqlTextRow;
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

constexpr std::string_view kColumnsQuery =
    "SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
    "TABLE_NAME = ? ORDER BY ORDINAL_POSITION";

// A server error of a table read: none when the server stopped the
// statement at its time budget, else the failure.
std::optional<CommandError> map_read_error(const DriverReadError& error) {
  switch (error.server_number.value_or(0)) {
    case 1969:  // MariaDB: query execution was interrupted (max_statement_time)
    case 3024:  // MySQL: maximum statement execution time exceeded
      return std::nullopt;
    case 1049:  // unknown database
    case 1146:  // table doesn't exist
      return table_gone();
    case 1142:  // command denied on table
    case 1143:  // command denied on column
    case 1227:  // access denied, privilege needed
      return read_refused();
    default:
      return read_failed();
  }
}

std::string trimmed_lower(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_bit_type(std::string_view type) {
  const auto lowered = trimmed_lower(type);
  return lowered == "bit" || lowered.starts_with("bit(");
}

// Characters of UTF-8 text (bytes that do not continue a sequence).
std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The name rules the server itself enforces for a table it could hold.
bool acceptable_table_name(std::string_view table) {
  return !table.empty() && utf8_length(table) <= 64 && table.find('\0') == std::string_view::npos &&
         table.back() != ' ';
}

// Milliseconds as a decimal number of seconds ("12", "0.5", "12.345").
std::string budget_seconds(std::uint64_t budget_ms) {
  auto text = fmt::format("{}", budget_ms / 1000);
  if (const auto fraction = budget_ms % 1000; fraction != 0) {
    auto digits = fmt::format("{:03}", fraction);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || at != end || text.empty()) return std::nullopt;
  return value;
}

// Runs one read; the error already mapped (none: stopped at the budget).
runtime::Task<Result<std::vector<MysqlTextRow>, std::optional<CommandError>>> read_rows(
    std::shared_ptr<connections::DriverConnection> connection, std::string sql, std::vector<std::string> params) {
  auto read = connection->mysql_text_rows(std::move(sql), std::move(params));
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(map_read_error(rows.error()));
  co_return std::move(rows).value();
}

struct TableShape {
  std::string database;
  std::vector<table_filter::FilterColumn> columns;
};

// The current database, the name checks and the table's columns.
runtime::Task<Result<TableShape, std::optional<CommandError>>> table_shape(
    std::shared_ptr<connections::DriverConnection> connection, std::string schema, std::string table) {
  auto database_read = read_rows(connection, "SELECT DATABASE()", {});
  auto database_rows = co_await std::move(database_read);
  if (!database_rows) co_return fail(std::move(database_rows).error());
  TableShape shape;
  if (!database_rows->empty() && !database_rows->front().empty() && database_rows->front().front()) {
    shape.database = *database_rows->front().front();
  }
  if ((!schema.empty() && schema != shape.database) || !acceptable_table_name(table)) {
    co_return fail(std::optional<CommandError>(table_gone()));
  }
  auto columns_read = read_rows(connection, std::string(kColumnsQuery), {table});
  auto column_rows = co_await std::move(columns_read);
  if (!column_rows) co_return fail(std::move(column_rows).error());
  for (const auto& row : *column_rows) {
    if (row.size() < 2 || !row[0]) co_return fail(std::optional<CommandError>(read_failed()));
    shape.columns.push_back({*row[0], row[1].value_or("")});
  }
  co_return shape;
}

PostgresPreviewDisplayKind display_kind_of(std::string_view column_type) {
  const auto type = trimmed_lower(column_type);
  if (type.find("binary") != std::string::npos || type.find("blob") != std::string::npos) {
    return PostgresPreviewDisplayKind::binary;
  }
  if (type == "json") return PostgresPreviewDisplayKind::json;
  if (type.starts_with("date") || type.starts_with("time") || type.starts_with("year")) {
    return PostgresPreviewDisplayKind::temporal;
  }
  if (type.starts_with("tinyint(1)")) return PostgresPreviewDisplayKind::boolean;
  for (std::string_view numeric : {"tinyint", "smallint", "mediumint", "int", "bigint", "decimal", "numeric", "float",
                                   "double", "real"}) {
    if (type.starts_with(numeric)) return PostgresPreviewDisplayKind::numeric;
  }
  return PostgresPreviewDisplayKind::text;
}

}  // namespace

std::string quote_mysql_identifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string preview_select_expression(const PostgresPreviewColumn& column) {
  const auto quoted = quote_mysql_identifier(column.name);
  if (column.display_kind == PostgresPreviewDisplayKind::binary) {
    return fmt::format("\nCASE WHEN {0} IS NULL THEN NULL ELSE CONCAT('<binary \u00b7 ', LENGTH({0}), ' bytes>') END",
                       quoted);
  }
  if (is_bit_type(column.database_type)) return fmt::format("CAST({} + 0 AS CHAR)", quoted);
  return fmt::format("CAST({} AS CHAR)", quoted);
}

std::string preview_select_list(const std::vector<PostgresPreviewColumn>& columns) {
  std::vector<std::string> expressions;
  expressions.reserve(columns.size());
  for (const auto& column : columns) expressions.push_back(preview_select_expression(column));
  return fmt::format("{}", fmt::join(expressions, ", "));
}

std::string with_statement_budget(std::string_view select, std::uint64_t budget_ms, MysqlFlavour flavour) {
  if (flavour == MysqlFlavour::mariadb) {
    return fmt::format("SET STATEMENT max_statement_time={} FOR {}", budget_seconds(budget_ms), select);
  }
  constexpr std::string_view kSelect = "SELECT ";
  if (select.starts_with(kSelect)) {
    return fmt::format("SELECT /*+ MAX_EXECUTION_TIME({}) */ {}", budget_ms, select.substr(kSelect.size()));
  }
  return std::string(select);
}

std::string build_mysql_count_query(std::string_view database, std::string_view table, std::string_view filter_sql,
                                    std::uint64_t budget_ms, bool mariadb) {
  const auto name = fmt::format("{}.{}", quote_mysql_identifier(database), quote_mysql_identifier(table));
  return with_statement_budget(fmt::format("SELECT COUNT(*) FROM {} WHERE ({})", name, filter_sql), budget_ms,
                               mariadb ? MysqlFlavour::mariadb : MysqlFlavour::mysql);
}

runtime::Task<Result<std::optional<std::int64_t>>> count_table_rows(
    std::shared_ptr<connections::DriverConnection> connection, std::uint64_t budget_ms, bool mariadb,
    std::string schema, std::string table, std::string filter_text) {
  auto shape_read = table_shape(connection, std::move(schema), table);
  auto shape = co_await std::move(shape_read);
  if (!shape) {
    if (!shape.error()) co_return std::optional<std::int64_t>{};
    co_return fail(std::move(*shape.error()));
  }
  auto filter = table_filter::compile_filter_dialect(filter_text, shape->columns, table_filter::FilterDialect::Mysql);
  if (!filter) co_return fail(read_failed());
  auto sql = build_mysql_count_query(shape->database, table, filter->sql, budget_ms, mariadb);
  auto count_read = read_rows(connection, std::move(sql), std::move(filter->params));
  auto rows = co_await std::move(count_read);
  if (!rows) {
    if (!rows.error()) co_return std::optional<std::int64_t>{};
    co_return fail(std::move(*rows.error()));
  }
  if (rows->empty() || rows->front().empty() || !rows->front().front()) co_return fail(read_failed());
  auto count = parse_i64(*rows->front().front());
  if (!count) co_return fail(read_failed());
  co_return std::optional<std::int64_t>(*count);
}

// A plain page read: every column as text (the select-list rule), the sorts
// of the request and then the primary key; no row identities and no
// editing. A statement stopped at its budget answers the time-out.
runtime::Task<Result<PostgresTablePreview>> load_table_preview(std::shared_ptr<connections::DriverConnection> connection,
                                                               std::uint64_t budget_ms, MysqlFlavour flavour,
                                                               connections::TablePreviewRequest request,
                                                               std::string session_id) {
  auto shape_read = table_shape(connection, request.schema_name, request.table_name);
  auto shape = co_await std::move(shape_read);
  if (!shape) {
    if (!shape.error()) co_return fail(CommandError(CommandErrorCode::table_preview_timed_out, "The table preview timed out."));
    co_return fail(std::move(*shape.error()));
  }
  auto filter =
      table_filter::compile_filter_dialect(request.filter_text, shape->columns, table_filter::FilterDialect::Mysql);
  if (!filter) co_return fail(read_failed());

  PostgresTablePreview page;
  page.profile_id = request.profile_id;
  page.schema_name = request.schema_name;
  page.table_name = request.table_name;
  page.session_generation = std::move(session_id);
  page.offset = request.offset;
  page.page_size = std::clamp<std::uint32_t>(request.page_size, 25, 500);
  page.unstable_order = true;
  for (const auto& filter_column : shape->columns) {
    PostgresPreviewColumn column;
    column.name = filter_column.name;
    column.database_type = filter_column.data_type;
    column.display_kind = display_kind_of(filter_column.data_type);
    page.columns.push_back(std::move(column));
  }
  std::vector<std::string> order;
  for (const auto& sort : request.sorts) {
    const bool known = std::any_of(page.columns.begin(), page.columns.end(),
                                   [&](const PostgresPreviewColumn& column) { return column.name == sort.column; });
    if (!known) continue;
    order.push_back(fmt::format("{} {}", quote_mysql_identifier(sort.column),
                                sort.direction == contracts::PostgresPreviewSortDirection::desc ? "DESC" : "ASC"));
  }
  const auto name =
      fmt::format("{}.{}", quote_mysql_identifier(shape->database), quote_mysql_identifier(request.table_name));
  auto select = fmt::format("SELECT {} FROM {} WHERE ({}){}{} LIMIT {} OFFSET {}",
                            page.columns.empty() ? std::string("1") : preview_select_list(page.columns), name,
                            filter->sql, order.empty() ? "" : " ORDER BY ", fmt::join(order, ", "),
                            static_cast<std::uint64_t>(page.page_size) + 1, request.offset);
  page.query_sql = with_statement_budget(select, budget_ms, flavour);
  page.query_parameters = filter->params;
  auto page_read = read_rows(connection, page.query_sql, filter->params);
  auto rows = co_await std::move(page_read);
  if (!rows) {
    if (!rows.error()) co_return fail(CommandError(CommandErrorCode::table_preview_timed_out, "The table preview timed out."));
    co_return fail(std::move(*rows.error()));
  }
  for (auto& row : *rows) {
    if (page.rows.size() == page.page_size) {
      page.has_more = true;
      break;
    }
    if (row.size() != page.columns.size()) co_return fail(read_failed());
    page.rows.push_back(contracts::PostgresPreviewRow{std::move(row), std::nullopt});
  }
  co_return page;
}

}  // namespace orvane::mysql
