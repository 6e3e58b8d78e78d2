// SQLite table reads of the grid (see table_reads.hpp). Both open the file
// read-only and without SQLite's internal mutex: the connection lives on
// one blocking thread for one read and is closed when it ends.
#include "core/sqlite/table_reads.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "core/sql_statements/sql_statements.hpp"
#include "core/sqlite/connection.hpp"
#include "core/table_filter/filter.hpp"

namespace orvane::sqlite {
namespace {

using contracts::PostgresPreviewColumn;
using contracts::PostgresPreviewDisplayKind;
using contracts::PostgresTablePreview;

CommandError table_gone() { return {CommandErrorCode::table_not_found, "This SQLite table is no longer available."}; }

CommandError read_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this SQLite table."};
}

CommandError file_unavailable() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The preview's page-size bounds.
std::uint32_t effective_page_size(std::uint32_t requested) { return std::clamp<std::uint32_t>(requested, 25, 500); }

// One column as PRAGMA table_info reports it.
struct TableColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  std::int64_t key_position = 0;  // 0: not part of the primary key
};

orvane::Result<Connection> open_read_only(const std::filesystem::path& path) {
  auto connection = Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!connection) return fail(file_unavailable());
  return std::move(connection).value();
}

// Whether a table or view of that exact name exists.
orvane::Result<bool> relation_exists(Connection& connection, const std::string& table) {
  auto statement =
      connection.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1)");
  if (!statement || !statement->bind(1, table)) return fail(read_failed());
  auto stepped = statement->step();
  if (!stepped || !*stepped) return fail(read_failed());
  return statement->column_int64(0) == 1;
}

orvane::Result<std::vector<TableColumn>> table_columns(Connection& connection, const std::string& table) {
  auto statement = connection.prepare(fmt::format("PRAGMA table_info({})", quote_identifier(table)));
  if (!statement) return fail(read_failed());
  std::vector<TableColumn> columns;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(read_failed());
    if (!*stepped) break;
    auto name = statement->column_text(1);
    if (!name) return fail(read_failed());
    TableColumn column;
    column.name = std::move(*name);
    column.type = statement->column_text(2).value_or("");
    column.not_null = statement->column_int64(3) != 0;
    column.default_value = statement->column_text(4);
    column.key_position = statement->column_int64(5);
    columns.push_back(std::move(column));
  }
  return columns;
}

std::vector<table_filter::FilterColumn> filter_columns(const std::vector<TableColumn>& columns) {
  std::vector<table_filter::FilterColumn> out;
  out.reserve(columns.size());
  for (const auto& column : columns) out.push_back({column.name, column.type});
  return out;
}

// Interrupts the running statement once the deadline has passed.
struct ProgressDeadline {
  std::chrono::steady_clock::time_point deadline;
};

int past_deadline(void* context) {
  const auto* limit = static_cast<const ProgressDeadline*>(context);
  return std::chrono::steady_clock::now() >= limit->deadline ? 1 : 0;
}

// How often the progress handler runs, in virtual-machine steps.
constexpr int kProgressSteps = 10000;

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// SQLite's type affinity names, read loosely for the grid's display kind.
PostgresPreviewDisplayKind display_kind_of(std::string_view declared) {
  const auto type = upper_ascii(declared);
  if (type.empty() || type.find("BLOB") != std::string::npos) {
    return type.empty() ? PostgresPreviewDisplayKind::text : PostgresPreviewDisplayKind::binary;
  }
  if (type.find("BOOL") != std::string::npos) return PostgresPreviewDisplayKind::boolean;
  if (type.find("JSON") != std::string::npos) return PostgresPreviewDisplayKind::json;
  if (type.find("DATE") != std::string::npos || type.find("TIME") != std::string::npos) {
    return PostgresPreviewDisplayKind::temporal;
  }
  if (type.find("INT") != std::string::npos || type.find("REAL") != std::string::npos ||
      type.find("FLOA") != std::string::npos || type.find("DOUB") != std::string::npos ||
      type.find("NUM") != std::string::npos || type.find("DEC") != std::string::npos) {
    return PostgresPreviewDisplayKind::numeric;
  }
  return PostgresPreviewDisplayKind::text;
}

}  // namespace

orvane::Result<std::optional<std::int64_t>> count_table_rows(const std::filesystem::path& path,
                                                             const std::string& schema, const std::string& table,
                                                             const std::string& filter_text,
                                                             std::chrono::milliseconds budget) {
  const auto started = std::chrono::steady_clock::now();
  if (schema != "main" || is_blank(table)) return fail(table_gone());
  auto opened = open_read_only(path);
  if (!opened) return fail(std::move(opened).error());
  Connection connection = std::move(opened).value();

  auto exists = relation_exists(connection, table);
  if (!exists) return fail(std::move(exists).error());
  if (!*exists) return fail(table_gone());
  auto columns = table_columns(connection, table);
  if (!columns) return fail(std::move(columns).error());
  auto filter = table_filter::compile_filter_dialect(filter_text, filter_columns(*columns),
                                                     table_filter::FilterDialect::Sqlite);
  if (!filter) return fail(read_failed());

  auto statement =
      connection.prepare(fmt::format("SELECT count(*) FROM {} WHERE ({})", quote_identifier(table), filter->sql));
  if (!statement) return fail(read_failed());
  for (std::size_t index = 0; index < filter->params.size(); ++index) {
    if (!statement->bind(static_cast<int>(index + 1), std::string_view(filter->params[index]))) {
      return fail(read_failed());
    }
  }
  ProgressDeadline deadline{started + budget};
  sqlite3_progress_handler(connection.handle(), kProgressSteps, past_deadline, &deadline);
  auto stepped = statement->step();
  sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
  if (!stepped) {
    if (stepped.error().primary_code() == SQLITE_INTERRUPT) return std::optional<std::int64_t>{};
    return fail(read_failed());
  }
  if (!*stepped || statement->column_type(0) != ColumnType::integer) return fail(read_failed());
  return std::optional<std::int64_t>(statement->column_int64(0));
}

// A plain page read: the table's own columns as text, in key order (rowid
// for tables without a declared key) unless sorts are given; no row
// identities and no editing.
orvane::Result<PostgresTablePreview> load_table_preview(const std::filesystem::path& path, std::string session_id,
                                                        const connections::TablePreviewRequest& request) {
  if (request.schema_name != "main" || is_blank(request.table_name)) return fail(table_gone());
  auto opened = open_read_only(path);
  if (!opened) return fail(std::move(opened).error());
  Connection connection = std::move(opened).value();

  auto exists = relation_exists(connection, request.table_name);
  if (!exists) return fail(std::move(exists).error());
  if (!*exists) return fail(table_gone());
  auto table_columns_read = table_columns(connection, request.table_name);
  if (!table_columns_read) return fail(std::move(table_columns_read).error());
  const auto& columns = *table_columns_read;
  auto filter = table_filter::compile_filter_dialect(request.filter_text, filter_columns(columns),
                                                     table_filter::FilterDialect::Sqlite);
  if (!filter) return fail(read_failed());

  PostgresTablePreview page;
  page.profile_id = request.profile_id;
  page.schema_name = request.schema_name;
  page.table_name = request.table_name;
  page.session_generation = std::move(session_id);
  page.offset = request.offset;
  page.page_size = effective_page_size(request.page_size);

  std::vector<std::pair<std::int64_t, std::string>> key;
  std::string select_list;
  for (const auto& column : columns) {
    PostgresPreviewColumn out;
    out.name = column.name;
    out.database_type = column.type;
    out.display_kind = display_kind_of(column.type);
    out.nullable = !column.not_null;
    out.default_expression = column.default_value;
    if (column.key_position > 0) {
      out.primary_key_position = static_cast<std::uint32_t>(column.key_position);
      key.emplace_back(column.key_position, column.name);
    }
    if (!select_list.empty()) select_list += ", ";
    const auto quoted = quote_identifier(column.name);
    if (out.display_kind == PostgresPreviewDisplayKind::binary) {
      select_list += fmt::format("CASE WHEN {0} IS NULL THEN NULL WHEN typeof({0}) = 'blob' THEN "
                                 "'<binary · ' || length({0}) || ' bytes>' ELSE CAST({0} AS TEXT) END",
                                 quoted);
    } else {
      select_list += fmt::format("CAST({} AS TEXT)", quoted);
    }
    page.columns.push_back(std::move(out));
  }
  std::sort(key.begin(), key.end());
  for (auto& [position, name] : key) page.ordered_by.push_back(name);

  std::vector<std::string> order;
  for (const auto& sort : request.sorts) {
    const bool known = std::any_of(columns.begin(), columns.end(),
                                   [&](const TableColumn& column) { return column.name == sort.column; });
    if (!known) continue;
    order.push_back(fmt::format("{} {}", quote_identifier(sort.column),
                                sort.direction == contracts::PostgresPreviewSortDirection::desc ? "DESC" : "ASC"));
  }
  for (const auto& name : page.ordered_by) order.push_back(quote_identifier(name) + " ASC");
  page.unstable_order = page.ordered_by.empty();
  const auto limit = static_cast<std::uint64_t>(page.page_size) + 1;
  page.query_sql = fmt::format("SELECT {} FROM {} WHERE ({}){}{} LIMIT {} OFFSET {}", select_list.empty() ? "1" : select_list,
                               quote_identifier(request.table_name), filter->sql, order.empty() ? "" : " ORDER BY ",
                               fmt::join(order, ", "), limit, request.offset);
  page.query_parameters = filter->params;

  auto statement = connection.prepare(page.query_sql);
  if (!statement) return fail(read_failed());
  for (std::size_t index = 0; index < filter->params.size(); ++index) {
    if (!statement->bind(static_cast<int>(index + 1), std::string_view(filter->params[index]))) {
      return fail(read_failed());
    }
  }
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(read_failed());
    if (!*stepped) break;
    if (page.rows.size() == page.page_size) {
      page.has_more = true;
      break;
    }
    contracts::PostgresPreviewRow row;
    row.cells.reserve(columns.size());
    for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
      row.cells.push_back(statement->column_text(static_cast<int>(column_idx)));
    }
    page.rows.push_back(std::move(row));
  }
  return page;
}

}  // namespace orvane::sqlite
