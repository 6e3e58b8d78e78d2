// SQLite catalog row readers, the rowid rules and the structure of one table.
#include "core/engine_catalog/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "core/engine_catalog/mod.hpp"

namespace orvane::engine_catalog::sqlite {
namespace {

using orvane::sqlite::Connection;
using orvane::sqlite::Statement;

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool iequals(std::string_view a, std::string_view b) { return ascii_upper(a) == ascii_upper(b); }

// Prepares `sql`, which must take exactly `parameters` parameters, and binds
// `argument` to ?1 when it takes one.
Result<Statement> prepare(Connection& connection, std::string_view sql, int parameters,
                          std::string_view argument = {}) {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(metadata_failed());
  if (sqlite3_bind_parameter_count(statement->handle()) != parameters) return fail(metadata_failed());
  if (parameters == 1 && !statement->bind(1, argument)) return fail(metadata_failed());
  return std::move(*statement);
}

// Reads every row through `read`, which answers false for a row it cannot
// read.
template <class Row, class Read>
Result<std::vector<Row>> collect(Statement& statement, Read read) {
  std::vector<Row> rows;
  for (;;) {
    auto stepped = statement.step();
    if (!stepped) return fail(metadata_failed());
    if (!*stepped) return rows;
    Row row;
    if (!read(statement, row)) return fail(metadata_failed());
    rows.push_back(std::move(row));
  }
}

bool read_text(const Statement& statement, int column, std::string& out) {
  auto text = statement.column_text(column);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

}  // namespace

Result<std::vector<ColumnRow>> column_rows(Connection& connection, std::string_view table) {
  auto statement = prepare(connection,
                           "SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden\n"
                           "             FROM pragma_table_xinfo(?1) WHERE hidden <> 1 ORDER BY cid",
                           1, table);
  if (!statement) return fail(std::move(statement).error());
  return collect<ColumnRow>(*statement, [](const Statement& row, ColumnRow& out) {
    out.cid = row.column_int64(0);
    if (!read_text(row, 1, out.name)) return false;
    out.declared_type = row.column_text(2).value_or(std::string());
    out.notnull = row.column_int64(3) != 0;
    out.default_value = row.column_text(4);
    out.pk = row.column_int64(5);
    out.hidden = row.column_int64(6);
    return true;
  });
}

Result<std::vector<IndexRow>> index_rows(Connection& connection, std::string_view table) {
  auto statement =
      prepare(connection, "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)", 1, table);
  if (!statement) return fail(std::move(statement).error());
  auto rows = collect<IndexRow>(*statement, [](const Statement& row, IndexRow& out) {
    if (!read_text(row, 0, out.name)) return false;
    out.unique = row.column_int64(1) != 0;
    out.origin = row.column_text(2).value_or(std::string());
    out.partial = row.column_int64(3) != 0;
    return true;
  });
  if (rows) std::stable_sort(rows->begin(), rows->end(), [](const IndexRow& a, const IndexRow& b) { return a.name < b.name; });
  return rows;
}

Result<std::vector<std::string>> index_parts(Connection& connection, std::string_view index) {
  auto statement = prepare(connection, "SELECT cid, name FROM pragma_index_info(?1) ORDER BY seqno", 1, index);
  if (!statement) return fail(std::move(statement).error());
  return collect<std::string>(*statement, [](const Statement& row, std::string& out) {
    auto name = row.column_text(1);
    if (row.column_int64(0) == -1)
      out = "rowid";
    else if (name)
      out = std::move(*name);
    else
      out = "(expression)";
    return true;
  });
}

Result<std::vector<ForeignKeyPart>> foreign_key_parts(Connection& connection, std::string_view table) {
  auto statement = prepare(connection,
                           "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete\n"
                           "             FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
                           1, table);
  if (!statement) return fail(std::move(statement).error());
  return collect<ForeignKeyPart>(*statement, [](const Statement& row, ForeignKeyPart& out) {
    out.id = row.column_int64(0);
    if (!read_text(row, 1, out.table) || !read_text(row, 2, out.from)) return false;
    out.to = row.column_text(3);
    out.on_update = row.column_text(4).value_or(std::string());
    out.on_delete = row.column_text(5).value_or(std::string());
    return true;
  });
}

std::vector<std::string> primary_key(const std::vector<ColumnRow>& columns) {
  std::vector<const ColumnRow*> keyed;
  for (const auto& column : columns)
    if (column.pk > 0) keyed.push_back(&column);
  std::stable_sort(keyed.begin(), keyed.end(), [](const ColumnRow* a, const ColumnRow* b) { return a->pk < b->pk; });
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (const auto* column : keyed) names.push_back(column->name);
  return names;
}

std::string foreign_key_name(std::string_view table, std::int64_t id) {
  return "fk_" + std::string(table) + "_" + std::to_string(id);
}

std::optional<std::string> where_clause(std::string_view create_index) {
  const std::string upper = ascii_upper(create_index);
  std::size_t match = upper.rfind(" WHERE ");
  if (match == std::string::npos) match = upper.rfind("\nWHERE ");
  if (match == std::string::npos) return std::nullopt;
  std::string_view predicate = trim(create_index.substr(match + 7));
  while (!predicate.empty() && predicate.back() == ';') predicate.remove_suffix(1);
  return std::string(trim(predicate));
}

namespace {

// The first white-space-separated token of a sqlite_stat1 stat as a signed
// 64-bit number.
std::optional<std::int64_t> leading_number(std::string_view stat) {
  stat = trim(stat);
  std::size_t end = 0;
  while (end < stat.size() && !is_space(stat[end])) ++end;
  std::string token(stat.substr(0, end));
  if (!token.empty() && token.front() == '+') token.erase(0, 1);
  if (token.empty() || token.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> row_estimate(Connection& connection, std::string_view table) {
  auto statement = connection.prepare("SELECT stat FROM sqlite_stat1 WHERE tbl = ?1 LIMIT 1");
  if (!statement || !statement->bind(1, table)) return std::nullopt;
  auto stepped = statement->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto stat = statement->column_text(0);
  if (!stat) return std::nullopt;
  return leading_number(*stat);
}

// One row of a one-text-parameter query; none when there is no row.
Result<std::optional<std::vector<std::optional<std::string>>>> first_row(Connection& connection, std::string_view sql,
                                                                           std::string_view argument, int columns) {
  auto statement = prepare(connection, sql, 1, argument);
  if (!statement) return fail(std::move(statement).error());
  auto stepped = statement->step();
  if (!stepped) return fail(metadata_failed());
  if (!*stepped) return std::optional<std::vector<std::optional<std::string>>>();
  std::vector<std::optional<std::string>> row;
  for (int i = 0; i < columns; ++i) row.push_back(statement->column_text(i));
  return std::optional<std::vector<std::optional<std::string>>>(std::move(row));
}

std::vector<std::string> trigger_words(std::string_view sql) {
  std::vector<std::string> words;
  std::string upper = ascii_upper(sql);
  std::string word;
  for (char c : upper) {
    if (is_space(c) || c == '(') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool has_strict(const std::string& upper_sql) {
  std::size_t close = upper_sql.rfind(')');
  std::string_view tail = close == std::string::npos ? std::string_view(upper_sql)
                                                     : std::string_view(upper_sql).substr(close + 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= tail.size(); ++i) {
    if (i == tail.size() || tail[i] == ' ' || tail[i] == ',' || tail[i] == ';') {
      if (tail.substr(start, i - start) == "STRICT") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

Result<contracts::EngineTableStructure> table_structure(Connection& connection, std::string caller_first,
                                                        std::string caller_second, std::string_view schema,
                                                        std::string_view table) {
  const CommandError gone{CommandErrorCode::table_not_found, "This SQLite table is no longer available."};
  if (schema != "main") return fail(gone);
  auto object = first_row(connection, "SELECT type, sql FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1",
                          table, 2);
  if (!object) return fail(std::move(object).error());
  if (!*object) return fail(gone);
  const bool is_view = (**object)[0].value_or(std::string()) == "view";
  const std::optional<std::string> sql = (**object)[1];

  contracts::EngineTableStructure out;
  out.caller_first = std::move(caller_first);
  out.caller_second = std::move(caller_second);
  out.schema = "main";
  out.table = std::string(table);
  out.is_view = is_view;
  out.definition = sql;

  auto columns = column_rows(connection, table);
  if (!columns) return fail(std::move(columns).error());
  const std::vector<std::string> key = primary_key(*columns);

  bool without_rowid = false;
  if (!is_view) {
    const std::string upper = ascii_upper(sql.value_or(std::string()));
    without_rowid = orvane::sqlite::is_without_rowid(upper);
    out.properties.push_back(
        contracts::EngineProperty::new_("Row storage", without_rowid ? "WITHOUT ROWID" : "rowid table"));
    if (has_strict(upper)) out.properties.push_back(contracts::EngineProperty::new_("Type checking", "STRICT"));
  }

  out.row_estimate = row_estimate(connection, table);

  for (const auto& row : *columns) {
    contracts::EngineColumn column;
    column.name = row.name;
    column.data_type = row.declared_type;
    column.default_value = row.default_value;
    column.nullable = !row.notnull && row.pk <= 0;
    column.rowid_alias = !without_rowid && key.size() == 1 && row.pk > 0 && iequals(row.declared_type, "integer");
    column.generated = row.hidden == 2 || row.hidden == 3;
    out.columns.push_back(std::move(column));
  }

  if (!is_view) {
    if (!key.empty()) {
      out.constraints.push_back({std::string(table) + "_pkey", key, std::nullopt, std::nullopt, true,
                                 contracts::EngineConstraintKind::primary_key});
    }
    auto indexes = index_rows(connection, table);
    if (!indexes) return fail(std::move(indexes).error());
    for (const auto& index : *indexes) {
      auto parts = index_parts(connection, index.name);
      if (!parts) return fail(std::move(parts).error());
      auto statement = first_row(connection, "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?1",
                                 index.name, 1);
      if (!statement) return fail(std::move(statement).error());
      std::optional<std::string> definition = *statement ? (**statement)[0] : std::nullopt;
      if (index.origin == "u") {
        out.constraints.push_back(
            {index.name, *parts, std::nullopt, std::nullopt, true, contracts::EngineConstraintKind::unique});
      }
      contracts::EngineIndex entry;
      entry.name = index.name;
      entry.method = "btree";
      entry.columns = std::move(*parts);
      if (index.partial && definition) entry.predicate = where_clause(*definition);
      entry.definition = std::move(definition);
      entry.unique = index.unique;
      entry.primary = index.origin == "pk";
      entry.constraint_backed = index.origin != "c";
      entry.valid = true;
      out.indexes.push_back(std::move(entry));
    }

    auto parts = foreign_key_parts(connection, table);
    if (!parts) return fail(std::move(parts).error());
    for (std::size_t start = 0; start < parts->size();) {
      std::size_t end = start;
      while (end < parts->size() && (*parts)[end].id == (*parts)[start].id) ++end;
      const auto& first = (*parts)[start];
      std::vector<std::string> referenced_key;
      bool needs_key = false;
      for (std::size_t i = start; i < end; ++i) needs_key = needs_key || !(*parts)[i].to;
      if (needs_key) {
        auto referenced = column_rows(connection, first.table);
        if (!referenced) return fail(std::move(referenced).error());
        referenced_key = primary_key(*referenced);
      }
      contracts::EngineConstraint constraint;
      constraint.name = foreign_key_name(table, first.id);
      constraint.kind = contracts::EngineConstraintKind::foreign_key;
      contracts::EngineForeignKeyTarget target{"main", first.table, {}, first.on_update, first.on_delete};
      for (std::size_t i = start; i < end; ++i) {
        const auto& part = (*parts)[i];
        constraint.columns.push_back(part.from);
        const std::size_t position = i - start;
        if (part.to)
          target.columns.push_back(*part.to);
        else if (position < referenced_key.size())
          target.columns.push_back(referenced_key[position]);
        else
          target.columns.emplace_back();
      }
      constraint.foreign_key = std::move(target);
      out.constraints.push_back(std::move(constraint));
      start = end;
    }

    const auto clauses = check_clauses(sql.value_or(std::string()));
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      contracts::EngineConstraint constraint;
      constraint.name = clauses[i].name ? *clauses[i].name : std::string(table) + "_check_" + std::to_string(i + 1);
      constraint.expression = clauses[i].expression;
      constraint.kind = contracts::EngineConstraintKind::check;
      out.constraints.push_back(std::move(constraint));
    }
  }

  auto triggers = prepare(connection,
                          "SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?1\n"
                          "             ORDER BY name",
                          1, table);
  if (!triggers) return fail(std::move(triggers).error());
  auto rows = collect<std::pair<std::string, std::optional<std::string>>>(
      *triggers, [](const Statement& row, std::pair<std::string, std::optional<std::string>>& out) {
        if (!read_text(row, 0, out.first)) return false;
        out.second = row.column_text(1);
        return true;
      });
  if (!rows) return fail(std::move(rows).error());
  for (auto& [name, trigger_sql] : *rows) {
    auto words = trigger_words(trigger_sql.value_or(std::string()));
    auto on = std::find(words.begin(), words.end(), "ON");
    std::vector<std::string> head(words.begin(), on);
    auto contains = [&head](std::string_view word) { return std::find(head.begin(), head.end(), word) != head.end(); };
    bool instead_of = false;
    for (std::size_t i = 0; i + 1 < head.size(); ++i) instead_of = instead_of || (head[i] == "INSTEAD" && head[i + 1] == "OF");
    contracts::EngineTrigger trigger;
    trigger.name = std::move(name);
    trigger.timing = instead_of ? "INSTEAD OF" : contains("AFTER") ? "AFTER" : "BEFORE";
    for (std::string_view event : {"INSERT", "UPDATE", "DELETE"}) {
      if (contains(event)) {
        trigger.event = std::string(event);
        break;
      }
    }
    trigger.definition = std::move(trigger_sql);
    out.triggers.push_back(std::move(trigger));
  }
  return out;
}

}  // namespace orvane::engine_catalog::sqlite

namespace orvane::engine_inspector {

std::vector<contracts::PostgresInsightCheck> insight_checks(const std::vector<contracts::EngineConstraint>& constraints) {
  std::vector<contracts::PostgresInsightCheck> checks;
  for (const auto& constraint : constraints) {
    if (constraint.kind != contracts::EngineConstraintKind::check) continue;
    checks.push_back({constraint.name, constraint.columns, "CHECK (" + constraint.expression.value_or("") + ")"});
  }
  return checks;
}

}  // namespace orvane::engine_inspector

namespace orvane::sqlite {

bool is_without_rowid(std::string_view create_table) {
  std::string upper;
  upper.reserve(create_table.size());
  for (char c : create_table) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  while (!upper.empty() && (upper.back() == ';' || upper.back() == ' ' || upper.back() == '\t' ||
                            upper.back() == '\n' || upper.back() == '\r' || upper.back() == '\f' ||
                            upper.back() == '\v'))
    upper.pop_back();
  std::size_t cut = upper.find_last_of("),");
  std::string_view tail = cut == std::string::npos ? std::string_view(upper) : std::string_view(upper).substr(cut + 1);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && engine_catalog::sqlite::is_space_for_rules(tail[i])) ++i;
    std::size_t start = i;
    while (i < tail.size() && !engine_catalog::sqlite::is_space_for_rules(tail[i])) ++i;
    if (i > start) words.push_back(tail.substr(start, i - start));
  }
  for (std::size_t w = 0; w + 1 < words.size(); ++w)
    if (words[w] == "WITHOUT" && words[w + 1] == "ROWID") return true;
  return false;
}

}  // namespace orvane::sqlite

namespace orvane::engine_pages::sequence {

std::string column_sequence_name(std::string_view table, std::string_view column) {
  return std::string(table) + "." + std::string(column);
}

}  // namespace orvane::engine_pages::sequence

namespace orvane::engine_pages::sequence::sqlite {

std::optional<RowidKey> rowid_key(const std::optional<std::string>& create_table,
                                  const std::vector<engine_catalog::sqlite::ColumnRow>& columns) {
  if (!create_table) return std::nullopt;
  std::string normal;
  normal.reserve(create_table->size());
  for (char c : *create_table) {
    if (engine_catalog::sqlite::is_space_for_rules(c)) continue;
    normal += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (normal.rfind("CREATEVIRTUAL", 0) == 0) return std::nullopt;
  std::size_t close = normal.rfind(')');
  std::string_view tail = close == std::string::npos ? std::string_view(normal) : std::string_view(normal).substr(close);
  if (tail.find("WITHOUTROWID") != std::string_view::npos) return std::nullopt;
  const engine_catalog::sqlite::ColumnRow* key = nullptr;
  for (const auto& column : columns) {
    if (column.pk <= 0) continue;
    if (key) return std::nullopt;
    key = &column;
  }
  if (!key) return std::nullopt;
  std::string_view type = key->declared_type;
  while (!type.empty() && engine_catalog::sqlite::is_space_for_rules(type.front())) type.remove_prefix(1);
  while (!type.empty() && engine_catalog::sqlite::is_space_for_rules(type.back())) type.remove_suffix(1);
  std::string lower(type);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower != "integer") return std::nullopt;
  return RowidKey{key->name, normal.find("AUTOINCREMENT") != std::string::npos};
}

}  // namespace orvane::engine_pages::sequence::sqlite
