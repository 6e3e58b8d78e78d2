// The MySQL/MariaDB catalog snapshot and row readers.
#include "core/engine_catalog/mysql.hpp"

#include <charconv>
#include <climits>
#include <cstdio>
#include <map>
#include <set>

#include "core/engine_catalog/mod.hpp"
#include "core/text/unicode.hpp"

namespace orvane::engine_catalog::mysql {
namespace {

using contracts::PostgresCatalogFamily;
using contracts::PostgresCatalogObjectKind;
using contracts::PostgresCatalogObjectRef;

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

template <class T>
std::string float_text(T value) {
  char buffer[512];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::optional<std::int64_t> read_integer(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct TableEntry {
  PostgresCatalogObjectRef reference;
  PostgresCatalogObjectKind kind;
};

using TableMap = std::map<std::string, TableEntry, std::less<>>;

enum class Step { go_on, skip, fail };

constexpr std::string_view kUnreadable = "Orvane could not read these objects.";

}  // namespace

const Value* Row::find(std::string_view column) const {
  for (const auto& [name, value] : columns)
    if (name == column) return &value;
  return nullptr;
}

runtime::Task<Result<std::vector<Row>>> rows(CatalogConnection& connection, std::string sql, Params params) {
  auto running = connection.execute(std::move(sql), std::move(params));
  auto result = co_await std::move(running);
  if (!result) co_return fail(metadata_failed());
  co_return std::move(*result);
}

std::optional<std::string> text(const Row& row, std::string_view column) {
  const Value* value = row.find(column);
  if (!value) return std::nullopt;
  struct Visit {
    std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
    std::optional<std::string> operator()(const std::string& bytes) const { return text::to_utf8_lossy(bytes); }
    std::optional<std::string> operator()(std::int64_t n) const { return std::to_string(n); }
    std::optional<std::string> operator()(std::uint64_t n) const { return std::to_string(n); }
    std::optional<std::string> operator()(float f) const { return float_text(f); }
    std::optional<std::string> operator()(double d) const { return float_text(d); }
    std::optional<std::string> operator()(const DateTime& t) const {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
      return std::string(buffer);
    }
    std::optional<std::string> operator()(const Duration&) const { return std::nullopt; }
  };
  return std::visit(Visit{}, *value);
}

std::optional<std::int64_t> number(const Row& row, std::string_view column) {
  const Value* value = row.find(column);
  if (!value) return std::nullopt;
  if (const auto* n = std::get_if<std::int64_t>(value)) return *n;
  if (const auto* n = std::get_if<std::uint64_t>(value)) {
    if (*n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*n);
  }
  if (const auto* bytes = std::get_if<std::string>(value)) return read_integer(text::to_utf8_lossy(*bytes));
  return std::nullopt;
}

std::string quote(std::string_view identifier) {
  std::string out = "`";
  for (char c : identifier) {
    out += c;
    if (c == '`') out += '`';
  }
  out += '`';
  return out;
}

Params schema_param(std::string_view schema) { return Params{Value(std::string(schema))}; }

Params table_params(std::string_view schema, std::string_view table) {
  return Params{Value(std::string(schema)), Value(std::string(table))};
}

std::string unquote_key_part(std::string_view quoted) {
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '`') {
      out += quoted[i];
    } else if (i + 1 < quoted.size() && quoted[i + 1] == '`') {
      out += '`';
      ++i;
    }
  }
  return out;
}

ConstraintKeyColumns constraint_key_columns(const std::vector<Row>& key_rows, std::string_view constraint) {
  ConstraintKeyColumns out;
  for (const auto& row : key_rows) {
    auto name = text(row, "CONSTRAINT_NAME");
    if (!name || *name != constraint) continue;
    if (auto column = text(row, "COLUMN_NAME")) out.columns.push_back(std::move(*column));
    if (auto referenced = text(row, "REFERENCED_COLUMN_NAME")) out.referenced_columns.push_back(std::move(*referenced));
  }
  return out;
}

runtime::Task<Result<contracts::PostgresCatalogIndexSnapshot>> catalog_index(CatalogConnection& connection,
                                                                             std::string profile_id,
                                                                             std::string session_generation,
                                                                             std::uint64_t index_generation) {
  CatalogBuilder builder(std::move(profile_id), std::move(session_generation));

  std::string schema;
  {
    auto asking = connection.query("SELECT DATABASE()");
    auto current = co_await std::move(asking);
    if (!current) co_return fail(metadata_failed());
    std::optional<std::string> name;
    if (!current->empty() && !current->front().columns.empty()) {
      Row first;
      first.columns.push_back(current->front().columns.front());
      name = text(first, first.columns.front().first);
    }
    if (!name) co_return std::move(builder).snapshot(index_generation);
    schema = std::move(*name);
  }

  auto reading_tables = rows(connection,
                             "SELECT TABLE_NAME, TABLE_TYPE, TABLE_COMMENT FROM information_schema.TABLES\n"
                             "         WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME",
                             schema_param(schema));
  auto table_rows = co_await std::move(reading_tables);
  if (!table_rows) co_return fail(std::move(table_rows).error());

  struct Partition {
    std::string table;
    std::string name;
    std::optional<std::string> description;
  };
  std::vector<Partition> partitions;
  std::set<std::string, std::less<>> partitioned;
  {
    auto reading = rows(connection,
                        "SELECT TABLE_NAME, PARTITION_NAME, PARTITION_DESCRIPTION\n"
                        "         FROM information_schema.PARTITIONS\n"
                        "         WHERE TABLE_SCHEMA = ? AND PARTITION_NAME IS NOT NULL\n"
                        "           AND (SUBPARTITION_ORDINAL_POSITION IS NULL OR SUBPARTITION_ORDINAL_POSITION = 1)\n"
                        "         ORDER BY TABLE_NAME, PARTITION_ORDINAL_POSITION",
                        schema_param(schema));
    auto partition_rows = co_await std::move(reading);
    if (!partition_rows) {
      builder.unavailable(schema, PostgresCatalogFamily::partitions, "Orvane could not read partitions.");
    } else {
      for (const auto& row : *partition_rows) {
        auto table = text(row, "TABLE_NAME");
        auto name = text(row, "PARTITION_NAME");
        if (!table || !name) continue;
        partitioned.insert(*table);
        partitions.push_back({std::move(*table), std::move(*name), text(row, "PARTITION_DESCRIPTION")});
      }
    }
  }

  TableMap tables;
  for (const auto& row : *table_rows) {
    auto name = text(row, "TABLE_NAME");
    if (!name) co_return fail(metadata_failed());
    auto type = text(row, "TABLE_TYPE");
    auto comment = text(row, "TABLE_COMMENT");
    CatalogEntry entry;
    entry.schema = schema;
    entry.name = *name;
    if (comment) entry.comment = *comment;
    if (type && *type == "VIEW") {
      entry.family = PostgresCatalogFamily::views;
      entry.kind = PostgresCatalogObjectKind::view;
    } else if (type && *type == "SEQUENCE") {
      entry.family = PostgresCatalogFamily::sequences;
      entry.kind = PostgresCatalogObjectKind::sequence;
    } else {
      entry.family = PostgresCatalogFamily::tables;
      entry.kind = partitioned.contains(*name) ? PostgresCatalogObjectKind::partitioned_table
                                               : PostgresCatalogObjectKind::table;
    }
    auto reference = builder.add(entry);
    if (entry.kind != PostgresCatalogObjectKind::sequence)
      tables.insert_or_assign(std::move(*name), TableEntry{std::move(reference), entry.kind});
  }
  table_rows->clear();

  for (const auto& partition : partitions) {
    auto table = tables.find(partition.table);
    if (table == tables.end()) continue;
    CatalogEntry entry;
    entry.schema = schema;
    entry.name = partition.name;
    entry.parent.emplace(&table->second.reference, table->first);
    entry.family = PostgresCatalogFamily::partitions;
    entry.kind = PostgresCatalogObjectKind::partition;
    if (partition.description) entry.subtype = *partition.description;
    builder.add(entry);
  }

  {
    auto reading = rows(connection,
                        "SELECT TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION, COLUMN_TYPE\n"
                        "         FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ?\n"
                        "         ORDER BY TABLE_NAME, ORDINAL_POSITION",
                        schema_param(schema));
    auto column_rows = co_await std::move(reading);
    if (!column_rows) co_return fail(std::move(column_rows).error());
    for (const auto& row : *column_rows) {
      auto table_name = text(row, "TABLE_NAME");
      if (!table_name) co_return fail(metadata_failed());
      auto table = tables.find(*table_name);
      if (table == tables.end()) continue;
      auto column = text(row, "COLUMN_NAME");
      if (!column) co_return fail(metadata_failed());
      const auto ordinal = number(row, "ORDINAL_POSITION");
      const std::int32_t sub_id =
          ordinal && *ordinal >= INT32_MIN && *ordinal <= INT32_MAX ? static_cast<std::int32_t>(*ordinal) : 0;
      builder.add_column(table->second.reference, table->first, schema, *column, sub_id,
                         text(row, "COLUMN_TYPE").value_or(std::string()));
    }
  }

  {
    auto reading = rows(connection,
                        "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS\n"
                        "         WHERE TABLE_SCHEMA = ? AND EXTRA LIKE '%auto_increment%'\n"
                        "         ORDER BY TABLE_NAME, ORDINAL_POSITION",
                        schema_param(schema));
    auto counter_rows = co_await std::move(reading);
    if (counter_rows) {
      for (const auto& row : *counter_rows) {
        auto table_name = text(row, "TABLE_NAME");
        if (!table_name) co_return fail(metadata_failed());
        auto table = tables.find(*table_name);
        if (table == tables.end() || table->second.kind == PostgresCatalogObjectKind::view) continue;
        auto column = text(row, "COLUMN_NAME");
        if (!column) co_return fail(metadata_failed());
        const std::string name = table->first + "." + *column;
        CatalogEntry entry;
        entry.schema = schema;
        entry.name = name;
        entry.parent.emplace(&table->second.reference, table->first);
        entry.family = PostgresCatalogFamily::sequences;
        entry.kind = PostgresCatalogObjectKind::sequence;
        entry.subtype = "auto-increment";
        builder.add(entry);
      }
    }
  }

  struct BoundQuery {
    const char* sql;
    PostgresCatalogFamily family;
  };
  static constexpr BoundQuery kBound[] = {
      {"SELECT DISTINCT TABLE_NAME, INDEX_NAME AS NAME, 'INDEX' AS KIND\n"
       "             FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ?\n"
       "             ORDER BY TABLE_NAME, INDEX_NAME",
       PostgresCatalogFamily::indexes},
      {"SELECT TABLE_NAME, CONSTRAINT_NAME AS NAME, CONSTRAINT_TYPE AS KIND\n"
       "             FROM information_schema.TABLE_CONSTRAINTS WHERE TABLE_SCHEMA = ?\n"
       "             ORDER BY TABLE_NAME, CONSTRAINT_NAME",
       PostgresCatalogFamily::constraints},
      {"SELECT EVENT_OBJECT_TABLE AS TABLE_NAME, TRIGGER_NAME AS NAME, 'TRIGGER' AS KIND\n"
       "             FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ?\n"
       "             ORDER BY EVENT_OBJECT_TABLE, ACTION_ORDER",
       PostgresCatalogFamily::triggers},
  };
  for (const auto& query : kBound) {
    auto reading = rows(connection, query.sql, schema_param(schema));
    auto bound_rows = co_await std::move(reading);
    if (!bound_rows) {
      builder.unavailable(schema, query.family, kUnreadable);
      continue;
    }
    for (const auto& row : *bound_rows) {
      auto table_name = text(row, "TABLE_NAME");
      if (!table_name) co_return fail(metadata_failed());
      auto table = tables.find(*table_name);
      if (table == tables.end() || table->second.kind == PostgresCatalogObjectKind::view) continue;
      auto kind_text = text(row, "KIND");
      if (!kind_text) continue;
      std::optional<PostgresCatalogObjectKind> kind;
      if (*kind_text == "INDEX") kind = PostgresCatalogObjectKind::index;
      else if (*kind_text == "PRIMARY KEY") kind = PostgresCatalogObjectKind::primary_key;
      else if (*kind_text == "UNIQUE") kind = PostgresCatalogObjectKind::unique_constraint;
      else if (*kind_text == "FOREIGN KEY") kind = PostgresCatalogObjectKind::foreign_key;
      else if (*kind_text == "CHECK") kind = PostgresCatalogObjectKind::check_constraint;
      else if (*kind_text == "TRIGGER") kind = PostgresCatalogObjectKind::trigger;
      if (!kind) continue;
      auto name = text(row, "NAME");
      if (!name) co_return fail(metadata_failed());
      CatalogEntry entry;
      entry.schema = schema;
      entry.name = *name;
      entry.parent.emplace(&table->second.reference, table->first);
      entry.family = query.family;
      entry.kind = *kind;
      builder.add(entry);
    }
  }

  {
    auto reading = rows(connection,
                        "SELECT ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_COMMENT FROM information_schema.ROUTINES\n"
                        "         WHERE ROUTINE_SCHEMA = ? ORDER BY ROUTINE_NAME",
                        schema_param(schema));
    auto routine_rows = co_await std::move(reading);
    if (!routine_rows) {
      builder.unavailable(schema, PostgresCatalogFamily::functions, "Orvane could not read stored routines.");
    } else {
      for (const auto& row : *routine_rows) {
        auto type = text(row, "ROUTINE_TYPE");
        if (!type || (*type != "FUNCTION" && *type != "PROCEDURE")) continue;
        auto name = text(row, "ROUTINE_NAME");
        if (!name) co_return fail(metadata_failed());
        auto comment = text(row, "ROUTINE_COMMENT");
        const bool function = *type == "FUNCTION";
        CatalogEntry entry;
        entry.schema = schema;
        entry.name = *name;
        if (comment) entry.comment = *comment;
        entry.family = function ? PostgresCatalogFamily::functions : PostgresCatalogFamily::procedures;
        entry.kind = function ? PostgresCatalogObjectKind::function : PostgresCatalogObjectKind::procedure;
        builder.add(entry);
      }
    }
  }
  co_return std::move(builder).snapshot(index_generation);
}

}  // namespace orvane::engine_catalog::mysql
