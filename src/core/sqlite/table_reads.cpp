// SQLite table reads of the grid (see table_reads.hpp).
//
// Preview, in order: schema "main" and a non-blank name -> open read-only
// -> relation type (table or view) -> PRAGMA table_xinfo (columns) -> index
// metadata -> foreign keys -> key columns -> sorts and filter checked ->
// "SELECT {columns} FROM {table} WHERE ({filter}){order} LIMIT {n+1}
// OFFSET {offset}" -> rows, identities, editability.
#include "core/sqlite/table_reads.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <map>

#include "core/sqlite/open_file.hpp"
#include "core/sqlite/values.hpp"
#include "core/table_edits/edit_columns.hpp"
#include "core/table_filter/filter.hpp"
#include "core/table_insight/preview_metadata.hpp"

namespace orvane::sqlite {
namespace {

using contracts::PostgresPreviewColumn;
using contracts::PostgresTablePreview;

CommandError table_gone() { return {CommandErrorCode::table_not_found, "This SQLite table is no longer available."}; }

CommandError read_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this SQLite table."};
}

CommandError file_unavailable() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// Schema exactly "main" and a table name that is not blank.
bool names_a_table(const std::string& schema, const std::string& table) {
  return schema == "main" && !is_blank(table);
}

orvane::Result<Connection> open_read_only(const std::filesystem::path& path) {
  auto connection = open_database_file(path, kReadOnlyFlags);
  if (!connection) return fail(file_unavailable());
  return std::move(connection).value();
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[index]) != lower(b[index])) return false;
  }
  return true;
}

// The columns of "PRAGMA table_xinfo": hidden columns of virtual tables
// left out, generated ones marked.
orvane::Result<std::vector<PostgresPreviewColumn>> preview_columns(Connection& connection, const std::string& table) {
  auto statement = connection.prepare(fmt::format("PRAGMA table_xinfo({})", quote_identifier(table)));
  if (!statement) return fail(read_failed());
  std::vector<PostgresPreviewColumn> columns;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(read_failed());
    if (!*row) break;
    const std::int64_t hidden = statement->column_int64(6);
    if (hidden == 1) continue;
    PostgresPreviewColumn column;
    column.name = statement->column_text(1).value_or(std::string());
    column.database_type = statement->column_text(2).value_or(std::string());
    if (column.database_type.empty()) column.database_type = "ANY";
    column.display_kind = sqlite_display_kind(column.database_type);
    const std::int64_t pk = statement->column_int64(5);
    column.nullable = statement->column_int64(3) == 0 && pk == 0;
    column.default_expression = statement->column_text(4);
    if (pk >= 1 && pk <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      column.primary_key_position = static_cast<std::uint32_t>(pk);
    }
    const bool generated = hidden == 2 || hidden == 3;
    column.edit = table_edits::edit_column(column.database_type, column.display_kind, std::nullopt, std::nullopt,
                                           generated);
    columns.push_back(std::move(column));
  }
  return columns;
}

std::vector<table_filter::FilterColumn> filter_columns(const std::vector<PostgresPreviewColumn>& columns) {
  std::vector<table_filter::FilterColumn> out;
  out.reserve(columns.size());
  for (const auto& column : columns) out.push_back({column.name, column.database_type});
  return out;
}

orvane::Status<CommandError> bind_texts(Statement& statement, const std::vector<std::string>& values) {
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (!statement.bind(static_cast<int>(index + 1), std::string_view(values[index]))) return fail(read_failed());
  }
  return ok();
}

// Every preview step below reports its own failure text; these are the
// index pragma rows.
struct IndexListRow {
  std::string name;
  bool unique = false;
  bool partial = false;
};

struct IndexMember {
  std::int64_t seqno = 0;
  std::optional<std::string> column;
};

}  // namespace

orvane::Status<CommandError> add_index_metadata(Connection& connection, const std::string& table,
                                        std::vector<PostgresPreviewColumn>& columns) {
  std::vector<IndexListRow> indexes;
  {
    auto statement = connection.prepare(fmt::format("PRAGMA index_list({})", quote_identifier(table)));
    if (!statement) return fail(read_failed());
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(read_failed());
      if (!*row) break;
      IndexListRow index;
      index.name = statement->column_text(1).value_or(std::string());
      index.unique = statement->column_int64(2) != 0;
      index.partial = statement->column_count() > 4 && statement->column_int64(4) != 0;
      indexes.push_back(std::move(index));
    }
  }
  for (const auto& index : indexes) {
    auto statement = connection.prepare(fmt::format("PRAGMA index_info({})", quote_identifier(index.name)));
    if (!statement) return fail(read_failed());
    std::vector<IndexMember> members;
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(read_failed());
      if (!*row) break;
      members.push_back({statement->column_int64(0), statement->column_text(2)});
    }
    std::vector<std::vector<std::optional<std::string>>> leading;
    for (const auto& member : members) {
      if (member.seqno == 0 && member.column) leading.push_back({member.column});
    }
    table_insight::preview_metadata::mark_indexed(columns, leading);
    const bool complete = std::all_of(members.begin(), members.end(), [](const IndexMember& m) { return m.column; });
    if (!index.unique || index.partial || !complete) continue;
    for (const auto& member : members) {
      auto found = std::find_if(columns.begin(), columns.end(),
                                [&](const PostgresPreviewColumn& column) { return column.name == *member.column; });
      if (found == columns.end()) continue;
      const std::int64_t position = member.seqno + 1;
      const bool fits = position >= 0 && position <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
      found->unique_indexes.push_back({index.name, fits ? static_cast<std::uint32_t>(position) : 1U});
    }
  }
  return ok();
}

void add_foreign_keys(Connection& connection, const std::string& table, std::vector<PostgresPreviewColumn>& columns) {
  struct Row {
    std::int64_t id = 0;
    std::string parent;
    std::string child;
    std::optional<std::string> parent_column;
  };
  std::vector<Row> rows;
  {
    auto statement = connection.prepare(fmt::format("PRAGMA foreign_key_list({})", quote_identifier(table)));
    if (!statement) return;
    for (;;) {
      auto row = statement->step();
      if (!row) return;
      if (!*row) break;
      rows.push_back({statement->column_int64(0), statement->column_text(2).value_or(std::string()),
                      statement->column_text(3).value_or(std::string()), statement->column_text(4)});
    }
  }
  std::vector<table_insight::ForeignKeyPart> parts;
  for (auto& row : rows) {
    if (!row.parent_column) {
      // No column list: the parent's primary key, when it has exactly one
      // column.
      auto statement = connection.prepare(fmt::format("PRAGMA table_info({})", quote_identifier(row.parent)));
      if (!statement) continue;
      std::vector<std::string> key;
      bool failed = false;
      for (;;) {
        auto step = statement->step();
        if (!step) {
          failed = true;
          break;
        }
        if (!*step) break;
        if (statement->column_int64(5) > 0) key.push_back(statement->column_text(1).value_or(std::string()));
      }
      if (failed || key.size() != 1) continue;
      row.parent_column = std::move(key.front());
    }
    parts.push_back({fmt::format("fk:{}", row.id), row.child, "main", row.parent, *row.parent_column});
  }
  table_insight::preview_metadata::assign_foreign_keys(columns, parts);
}

std::string preview_ordering(const std::vector<contracts::PostgresPreviewSort>& sorts,
                             const std::vector<std::string>& key_columns) {
  if (sorts.empty() && key_columns.empty()) return {};
  std::vector<std::string> terms;
  for (const auto& sort : sorts) {
    terms.push_back(fmt::format("{} {}", quote_identifier(sort.column),
                                sort.direction == contracts::PostgresPreviewSortDirection::desc ? "DESC" : "ASC"));
  }
  for (const auto& key : key_columns) {
    const bool sorted = std::any_of(sorts.begin(), sorts.end(), [&](const auto& sort) { return sort.column == key; });
    if (!sorted) terms.push_back(quote_identifier(key) + " ASC");
  }
  return fmt::format(" ORDER BY {}", fmt::join(terms, ", "));
}

std::vector<std::string> sqlite_keyless_order(bool is_table, const std::vector<PostgresPreviewColumn>& columns,
                                              bool sorted) {
  bool every_alias_taken = false;
  if (is_table) {
    for (std::string_view alias : {"rowid", "_rowid_", "oid"}) {
      const bool taken = std::any_of(columns.begin(), columns.end(),
                                     [&](const PostgresPreviewColumn& column) { return equals_ascii_ci(column.name, alias); });
      if (!taken) return {std::string(alias)};
    }
    every_alias_taken = true;
  }
  // A table whose columns hide every rowid name is ordered by all of them,
  // sorted or not.
  if (!sorted && !every_alias_taken) return {};
  std::vector<std::string> names;
  for (const auto& column : columns) names.push_back(column.name);
  return names;
}

orvane::Result<std::optional<std::int64_t>> count_table_rows(const std::filesystem::path& path,
                                                             const std::string& schema, const std::string& table,
                                                             const std::string& filter_text,
                                                             std::chrono::milliseconds budget) {
  if (!names_a_table(schema, table)) return fail(table_gone());
  auto opened = open_read_only(path);
  if (!opened) return fail(std::move(opened).error());
  Connection connection = std::move(opened).value();

  {
    auto exists =
        connection.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1)");
    if (!exists || !exists->bind(1, table)) return fail(read_failed());
    auto row = exists->step();
    if (!row || !*row) return fail(read_failed());
    if (exists->column_int64(0) == 0) return fail(table_gone());
  }
  auto columns = table_columns(connection, table);
  if (!columns) return fail(read_failed());
  std::vector<table_filter::FilterColumn> filterable;
  for (auto& [name, type] : *columns) filterable.push_back({name, type.empty() ? std::string("ANY") : type});
  auto filter = table_filter::compile_filter_dialect(filter_text, filterable, table_filter::FilterDialect::Sqlite);
  if (!filter) return fail(read_failed());

  auto statement =
      connection.prepare(fmt::format("SELECT count(*) FROM {} WHERE ({})", quote_identifier(table), filter->sql));
  if (!statement) return fail(read_failed());
  if (auto bound = bind_texts(*statement, filter->params); !bound) return fail(std::move(bound).error());
  Result<bool> stepped = false;
  {
    ProgressDeadline deadline(connection, budget, 10000);
    stepped = statement->step();
  }
  if (!stepped) {
    if (stepped.error().primary_code() == SQLITE_INTERRUPT) return std::optional<std::int64_t>{};
    return fail(read_failed());
  }
  if (!*stepped) return fail(read_failed());
  return std::optional<std::int64_t>(statement->column_int64(0));
}

orvane::Result<PostgresTablePreview> load_table_preview(const std::filesystem::path& path, std::string session_id,
                                                        const connections::TablePreviewRequest& request,
                                                        std::optional<std::chrono::steady_clock::duration> time_limit) {
  const std::string& table = request.table_name;
  if (!names_a_table(request.schema_name, table)) return fail(table_gone());
  auto opened = open_read_only(path);
  if (!opened) return fail(std::move(opened).error());
  Connection connection = std::move(opened).value();
  // A view over an endless query (or a sort of a huge table) must not hold
  // the session's inspect lock and a pool thread for ever.
  std::optional<ProgressDeadline> deadline;
  if (time_limit) deadline.emplace(connection, *time_limit, 10000);

  auto relation = relation_type(connection, table);
  if (!relation) return fail(read_failed());
  if (!*relation) return fail(table_gone());
  const bool is_table = **relation == "table";

  auto columns_read = preview_columns(connection, table);
  if (!columns_read) return fail(std::move(columns_read).error());
  std::vector<PostgresPreviewColumn> columns = std::move(columns_read).value();
  if (columns.empty()) return fail(table_gone());
  if (auto indexes = add_index_metadata(connection, table, columns); !indexes) return fail(std::move(indexes).error());
  add_foreign_keys(connection, table, columns);

  std::vector<std::pair<std::uint32_t, std::string>> keyed;
  for (const auto& column : columns) {
    if (column.primary_key_position) keyed.emplace_back(*column.primary_key_position, column.name);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> key_columns;
  for (auto& entry : keyed) key_columns.push_back(entry.second);

  for (const auto& sort : request.sorts) {
    const bool known = std::any_of(columns.begin(), columns.end(),
                                   [&](const PostgresPreviewColumn& column) { return column.name == sort.column; });
    if (!known) return fail(read_failed());
  }
  auto filter = table_filter::compile_filter_dialect(request.filter_text, filter_columns(columns),
                                                     table_filter::FilterDialect::Sqlite);
  if (!filter) return fail(read_failed());

  std::vector<std::string> select_list;
  for (const auto& column : columns) select_list.push_back(quote_identifier(column.name));
  const std::string ordering =
      key_columns.empty()
          ? preview_ordering(request.sorts, sqlite_keyless_order(is_table, columns, !request.sorts.empty()))
          : preview_ordering(request.sorts, key_columns);
  // The page size is held to 25..500 as on the other engines: a page of a
  // few billion rows asked for by mistake would be read into memory whole.
  const std::uint32_t page_size = std::clamp<std::uint32_t>(request.page_size, 25, 500);
  const std::uint64_t limit = static_cast<std::uint64_t>(page_size) + 1;

  PostgresTablePreview page;
  page.profile_id = request.profile_id;
  page.schema_name = "main";
  page.table_name = table;
  page.session_generation = std::move(session_id);
  page.query_sql = fmt::format("SELECT {} FROM {} WHERE ({}){} LIMIT {} OFFSET {}", fmt::join(select_list, ", "),
                               quote_identifier(table), filter->sql, ordering, limit, request.offset);
  page.query_parameters = filter->params;
  page.offset = request.offset;
  page.page_size = page_size;
  page.ordered_by = key_columns;
  page.unstable_order = false;

  auto statement = connection.prepare(page.query_sql);
  if (!statement) return fail(read_failed());
  if (auto bound = bind_texts(*statement, filter->params); !bound) return fail(std::move(bound).error());
  if (static_cast<std::size_t>(statement->column_count()) < columns.size()) return fail(read_failed());
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) {
      if (deadline && stepped.error().primary_code() == SQLITE_INTERRUPT) {
        return fail(CommandError(CommandErrorCode::table_preview_timed_out, "The table preview timed out."));
      }
      return fail(read_failed());
    }
    if (!*stepped) break;
    if (page.rows.size() >= page.page_size) {
      page.has_more = true;
      break;
    }
    contracts::PostgresPreviewRow row;
    row.cells.reserve(columns.size());
    for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
      row.cells.push_back(sqlite_value_as_text(*statement, static_cast<int>(column_idx)));
    }
    row.identity = table_edits::select_row_identity(columns, row.cells);
    page.rows.push_back(std::move(row));
  }
  page.editability = table_edits::table_editability(
      is_table ? std::nullopt : std::optional<table_edits::ReadOnlyRelation>(table_edits::ReadOnlyRelation::view),
      columns);
  page.columns = std::move(columns);
  return page;
}

}  // namespace orvane::sqlite
