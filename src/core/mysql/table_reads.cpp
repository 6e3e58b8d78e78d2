// MySQL/MariaDB table reads of the grid (see table_reads.hpp). Everything
// goes through DriverConnection::mysql_text_rows, so the statements and the
// mapping of server errors are the same whichever driver runs them.
#include "core/mysql/table_reads.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/mysql/catalog_values.hpp"
#include "core/table_edits/edit_columns.hpp"
#include "core/table_filter/filter.hpp"
#include "core/table_insight/preview_metadata.hpp"
#include "core/text/unicode.hpp"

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

}  // namespace

std::string preview_select_expression(const PostgresPreviewColumn& column) {
  const auto quoted = quote_identifier(column.name);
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
  const auto name = fmt::format("{}.{}", quote_identifier(database), quote_identifier(table));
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

namespace {

constexpr std::string_view kPreviewColumnsSql =
    "SELECT COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLUMN_COMMENT, COLUMN_KEY, EXTRA "
    "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
constexpr std::string_view kRelationKindSql =
    "SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";
constexpr std::string_view kCheckConstraintsSql =
    "SELECT CONSTRAINT_NAME, CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS "
    "WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = ?";
constexpr std::string_view kPrimaryKeySql =
    "SELECT COLUMN_NAME, ORDINAL_POSITION FROM information_schema.KEY_COLUMN_USAGE "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND CONSTRAINT_NAME = 'PRIMARY' ORDER BY ORDINAL_POSITION";
constexpr std::string_view kUniqueIndexesSql =
    "SELECT COLUMN_NAME, INDEX_NAME, SEQ_IN_INDEX, SUB_PART FROM information_schema.STATISTICS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND NON_UNIQUE = 0 AND INDEX_NAME <> 'PRIMARY' "
    "ORDER BY INDEX_NAME, SEQ_IN_INDEX";
constexpr std::string_view kColumnLinksSql =
    "SELECT CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME "
    "FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
    "AND REFERENCED_TABLE_NAME IS NOT NULL ORDER BY CONSTRAINT_NAME, ORDINAL_POSITION";
constexpr std::string_view kLeadingIndexColumnsSql =
    "SELECT DISTINCT COLUMN_NAME FROM information_schema.STATISTICS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND SEQ_IN_INDEX = 1";
constexpr std::string_view kEstimatedRowsSql =
    "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?";
constexpr std::uint64_t kKeylessProbeLimit = 100001;

CommandError timed_out() { return {CommandErrorCode::table_preview_timed_out, "The table preview timed out."}; }

// A metadata read whose failure fails the preview (a budget stop included).
runtime::Task<Result<std::vector<MysqlTextRow>>> metadata_rows(std::shared_ptr<connections::DriverConnection> connection,
                                                               std::string sql, std::vector<std::string> params) {
  auto reading = read_rows(std::move(connection), std::move(sql), std::move(params));
  auto rows = co_await std::move(reading);
  if (!rows) co_return fail(rows.error() ? std::move(*rows.error()) : read_failed());
  co_return std::move(rows).value();
}

// A metadata read whose failure is ignored: none then.
runtime::Task<std::optional<std::vector<MysqlTextRow>>> optional_rows(
    std::shared_ptr<connections::DriverConnection> connection, std::string sql, std::vector<std::string> params) {
  auto reading = connection->mysql_text_rows(std::move(sql), std::move(params));
  auto rows = co_await std::move(reading);
  if (!rows) co_return std::nullopt;
  co_return std::move(rows).value();
}

const std::optional<std::string>& cell(const MysqlTextRow& row, std::size_t index) {
  static const std::optional<std::string> kNone;
  return index < row.size() ? row[index] : kNone;
}

std::optional<std::uint64_t> parse_u64(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc{} || at != end) return std::nullopt;
  return value;
}

bool three_letters(const std::optional<std::string>& text, std::string_view lower) {
  return text && text->size() == 3 && text::ascii_lower(*text) == lower;
}

}  // namespace

// `connection` is held by the caller for the whole read; the statements run
// one after another on it.
runtime::Task<Result<PostgresTablePreview>> load_table_preview(std::shared_ptr<connections::DriverConnection> connection,
                                                               std::uint64_t budget_ms, MysqlFlavour flavour,
                                                               connections::TablePreviewRequest request,
                                                               std::string session_id) {
  const bool mariadb = flavour == MysqlFlavour::mariadb;
  const std::string& table = request.table_name;

  // Q0 and the target checks.
  std::string database;
  {
    auto reading = metadata_rows(connection, "SELECT DATABASE()", {});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    if (!rows->empty() && cell(rows->front(), 0)) database = *cell(rows->front(), 0);
  }
  if ((!request.schema_name.empty() && request.schema_name != database) || !acceptable_table_name(table)) {
    co_return fail(table_gone());
  }

  // Q1: the columns; none means the table is gone.
  std::vector<MysqlTextRow> column_rows;
  {
    auto reading = metadata_rows(connection, std::string(kPreviewColumnsSql), {table});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    if (rows->empty()) co_return fail(table_gone());
    column_rows = std::move(*rows);
  }

  // Q2: view or table.
  bool view = false;
  {
    auto reading = metadata_rows(connection, std::string(kRelationKindSql), {database, table});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    if (!rows->empty()) {
      const auto& kind = cell(rows->front(), 0);
      view = kind && (*kind == "VIEW" || *kind == "SYSTEM VIEW");
    }
  }

  // Q3 (MariaDB): JSON columns are longtext with a json_valid check.
  std::vector<std::string> json_columns;
  if (mariadb) {
    auto reading = optional_rows(connection, std::string(kCheckConstraintsSql), {table});
    auto rows = co_await std::move(reading);
    if (rows) {
      std::vector<CheckConstraint> checks;
      for (const auto& row : *rows) {
        if (cell(row, 0) && cell(row, 1)) checks.push_back({*cell(row, 0), *cell(row, 1)});
      }
      json_columns = mariadb_json_columns(checks);
    }
  }

  PostgresTablePreview page;
  page.profile_id = request.profile_id;
  page.schema_name = request.schema_name.empty() ? database : request.schema_name;
  page.table_name = table;
  page.session_generation = std::move(session_id);
  page.offset = request.offset;
  page.page_size = std::clamp<std::uint32_t>(request.page_size, 25, 500);

  for (const auto& row : column_rows) {
    if (!cell(row, 0) || !cell(row, 1) || !cell(row, 2)) co_return fail(read_failed());
    PostgresPreviewColumn column;
    column.name = *cell(row, 0);
    column.database_type = *cell(row, 1);
    const std::string& data_type = *cell(row, 2);
    const bool json = std::find(json_columns.begin(), json_columns.end(), column.name) != json_columns.end();
    column.display_kind = json ? PostgresPreviewDisplayKind::json : mysql_display_kind(data_type);
    auto enum_values = mysql_type_options(column.database_type, "enum");
    auto set_values = mysql_type_options(column.database_type, "set");
    if (enum_values && !enum_values->empty()) {
      column.is_enum = true;
      column.enum_values = enum_values;
    }
    column.nullable = three_letters(cell(row, 3), "yes");
    column.default_expression = cell(row, 4);
    if (cell(row, 5) && !cell(row, 5)->empty()) column.comment = cell(row, 5);
    if (three_letters(cell(row, 6), "pri")) column.primary_key_position = 0;
    const bool generated = text::ascii_lower(cell(row, 7).value_or("")).find("generated") != std::string::npos;
    column.edit = table_edits::edit_column(data_type, column.display_kind,
                                           column.is_enum ? enum_values : std::nullopt, set_values, generated);
    page.columns.push_back(std::move(column));
  }

  // Q4: the primary key.
  {
    auto reading = metadata_rows(connection, std::string(kPrimaryKeySql), {table});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    for (const auto& row : *rows) {
      const auto position = parse_u64(cell(row, 1));
      if (!cell(row, 0) || !position || *position > UINT32_MAX) co_return fail(read_failed());
      page.ordered_by.push_back(*cell(row, 0));
      for (auto& column : page.columns) {
        if (column.name == *cell(row, 0)) column.primary_key_position = static_cast<std::uint32_t>(*position);
      }
    }
  }

  // Q5: unique indexes other than the primary key.
  {
    auto reading = metadata_rows(connection, std::string(kUniqueIndexesSql), {table});
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    std::vector<UniqueIndexRow> indexes;
    for (const auto& row : *rows) {
      const auto position = parse_u64(cell(row, 2));
      if (!cell(row, 1) || !position || *position > INT32_MAX) co_return fail(read_failed());
      indexes.push_back(
          {*cell(row, 1), cell(row, 0), static_cast<std::int32_t>(*position), cell(row, 3).has_value()});
    }
    mark_unique_indexes(page.columns, indexes);
  }

  // Q6: single-column foreign keys (a failure leaves none).
  {
    auto reading = optional_rows(connection, std::string(kColumnLinksSql), {table});
    auto rows = co_await std::move(reading);
    if (rows) {
      std::vector<table_insight::ForeignKeyPart> parts;
      for (const auto& row : *rows) {
        if (!cell(row, 0) || !cell(row, 1) || !cell(row, 2) || !cell(row, 3) || !cell(row, 4)) continue;
        parts.push_back({*cell(row, 0), *cell(row, 1), *cell(row, 2), *cell(row, 3), *cell(row, 4)});
      }
      table_insight::preview_metadata::assign_foreign_keys(page.columns, parts);
    }
  }

  // Q7: columns that lead an index (a failure leaves no marks).
  {
    auto reading = optional_rows(connection, std::string(kLeadingIndexColumnsSql), {table});
    auto rows = co_await std::move(reading);
    if (rows) table_insight::preview_metadata::mark_indexed(page.columns, *rows);
  }

  // Q8: the server's estimate, on the first page only.
  if (request.offset == 0) {
    auto reading = optional_rows(connection, std::string(kEstimatedRowsSql), {table});
    auto rows = co_await std::move(reading);
    if (rows && !rows->empty()) {
      const auto estimate = parse_u64(cell(rows->front(), 0));
      if (estimate && *estimate <= static_cast<std::uint64_t>(INT64_MAX)) {
        page.estimated_row_count = static_cast<std::int64_t>(*estimate);
      }
    }
  }

  // The order keys: the primary key, else all columns when the table is
  // small enough (or the window says so), else none.
  bool order_by_all = false;
  if (page.ordered_by.empty()) {
    if (request.keyless_sorted) {
      order_by_all = *request.keyless_sorted;
    } else if (!view) {
      const auto probe = fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM {}.{} LIMIT {}) AS keyless_probe",
                                     quote_identifier(database), quote_identifier(table),
                                     kKeylessProbeLimit);
      auto reading = optional_rows(connection, probe, {});
      auto rows = co_await std::move(reading);
      if (rows && !rows->empty()) {
        const auto count = parse_u64(cell(rows->front(), 0));
        order_by_all = count && *count < kKeylessProbeLimit;
      }
    }
  }
  const auto order_keys = mysql_order_keys(page.ordered_by, page.columns, order_by_all);
  page.unstable_order = order_keys.empty();

  // The filter over the columns' names and types.
  std::vector<table_filter::FilterColumn> filter_columns;
  for (const auto& column : page.columns) filter_columns.push_back({column.name, column.database_type});
  auto filter =
      table_filter::compile_filter_dialect(request.filter_text, filter_columns, table_filter::FilterDialect::Mysql);
  if (!filter) co_return fail(read_failed());

  // The page, asked for at the clamped size (one more row tells whether
  // more follow).
  auto select = build_preview_query(database, table, page.columns, request.sorts, order_keys, filter->sql,
                                    page.page_size, request.offset);
  if (!select) co_return fail(std::move(select).error());
  page.query_sql = std::move(*select);
  page.query_parameters = filter->params;
  auto page_read = read_rows(connection, with_statement_budget(page.query_sql, budget_ms, flavour), filter->params);
  auto rows = co_await std::move(page_read);
  if (!rows) co_return fail(rows.error() ? std::move(*rows.error()) : timed_out());
  for (auto& row : *rows) {
    if (page.rows.size() == page.page_size) {
      page.has_more = true;
      break;
    }
    if (row.size() != page.columns.size() && !page.columns.empty()) co_return fail(read_failed());
    if (page.columns.empty()) row.clear();
    auto identity = table_edits::select_row_identity(page.columns, row);
    page.rows.push_back(contracts::PostgresPreviewRow{std::move(row), std::move(identity)});
  }
  page.editability = table_edits::table_editability(
      view ? std::optional<table_edits::ReadOnlyRelation>(table_edits::ReadOnlyRelation::view) : std::nullopt,
      page.columns);
  co_return page;
}

}  // namespace orvane::mysql
