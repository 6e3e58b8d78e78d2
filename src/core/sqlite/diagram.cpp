// The SQLite schema diagram read (see diagram.hpp).
//
//   schema "main"? -> open read-only -> table list (tables and views,
//   numbered 1, 2, ... by name) -> row estimates -> per table: indexes,
//   columns, primary key, unique keys -> per table: foreign keys (matched
//   with the CREATE text's clauses for their deferrable flags) -> index
//   definitions -> build_diagram_graph -> CREATE texts into the graph
#include "core/sqlite/diagram.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/engine_catalog/sqlite.hpp"
#include "core/sqlite/open_file.hpp"
#include "core/sqlite/values.hpp"

namespace orvane::sqlite {
namespace {

using schema_diagram::diagram_metadata_failed;
using schema_diagram::DiagramConstraintKind;
using schema_diagram::DiagramForeignKeyAction;
using schema_diagram::DiagramForeignKeyMatch;
using schema_diagram::DiagramTableKind;
using schema_diagram::RawColumn;
using schema_diagram::RawForeignKey;
using schema_diagram::RawIndex;
using schema_diagram::RawKeyConstraint;
using schema_diagram::RawTable;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = lower_ascii(c);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ci(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

// Prepares, binds ?1 (when given) and collects the rows through `read`.
template <class Read>
orvane::Status<CommandError> each_row(Connection& connection, std::string_view sql, const std::string* parameter,
                                      Read read) {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(diagram_metadata_failed());
  if (parameter != nullptr && !statement->bind(1, *parameter)) return fail(diagram_metadata_failed());
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(diagram_metadata_failed());
    if (!*row) break;
    if (!read(*statement)) return fail(diagram_metadata_failed());
  }
  return ok();
}

bool is_integer(const Statement& statement, int column) {
  return statement.column_type(column) == ColumnType::integer;
}
bool is_text_or_null(const Statement& statement, int column) {
  const auto type = statement.column_type(column);
  return type == ColumnType::text || type == ColumnType::null;
}

// --- CREATE TABLE clauses --------------------------------------------------------

struct Token {
  enum class Kind { word, quoted, string, punct } kind = Kind::word;
  std::string text;
};

bool word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < sql.size()) {
    const char c = sql[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++at;
    } else if (c == '-' && at + 1 < sql.size() && sql[at + 1] == '-') {
      while (at < sql.size() && sql[at] != '\n') ++at;
    } else if (c == '/' && at + 1 < sql.size() && sql[at + 1] == '*') {
      const auto end = sql.find("*/", at + 2);
      at = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '"' || c == '`' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      Token token{c == '\'' ? Token::Kind::string : Token::Kind::quoted, {}};
      ++at;
      while (at < sql.size()) {
        if (sql[at] == close) {
          if (close != ']' && at + 1 < sql.size() && sql[at + 1] == close) {
            token.text.push_back(close);
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        token.text.push_back(sql[at++]);
      }
      tokens.push_back(std::move(token));
    } else if (word_char(static_cast<unsigned char>(c))) {
      Token token{Token::Kind::word, {}};
      while (at < sql.size() && word_char(static_cast<unsigned char>(sql[at]))) token.text.push_back(sql[at++]);
      tokens.push_back(std::move(token));
    } else {
      tokens.push_back({Token::Kind::punct, std::string(1, c)});
      ++at;
    }
  }
  return tokens;
}

bool is_keyword(const std::vector<Token>& tokens, std::size_t at, std::string_view keyword) {
  return at < tokens.size() && tokens[at].kind == Token::Kind::word && equals_ci(tokens[at].text, keyword);
}
bool is_punct(const std::vector<Token>& tokens, std::size_t at, char c) {
  return at < tokens.size() && tokens[at].kind == Token::Kind::punct && tokens[at].text[0] == c;
}
bool is_name(const std::vector<Token>& tokens, std::size_t at) {
  return at < tokens.size() && tokens[at].kind != Token::Kind::punct;
}

// The position after the ")" that closes the "(" at `open`.
std::size_t after_group(const std::vector<Token>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t at = open; at < tokens.size(); ++at) {
    if (is_punct(tokens, at, '(')) ++depth;
    if (is_punct(tokens, at, ')') && --depth == 0) return at + 1;
  }
  return tokens.size();
}

// REFERENCES at `at`: the table, an optional column list, then the clause's
// own flags up to the next REFERENCES.
std::size_t read_references(const std::vector<Token>& def, std::size_t at, std::vector<std::string> columns,
                            std::vector<ForeignKeyClause>& out) {
  ForeignKeyClause clause;
  clause.columns = std::move(columns);
  ++at;
  if (!is_name(def, at)) return def.size();
  clause.referenced_table = def[at].text;
  ++at;
  if (is_punct(def, at, '(')) at = after_group(def, at);
  while (at < def.size() && !is_keyword(def, at, "references")) {
    if (is_punct(def, at, '(')) {
      at = after_group(def, at);
      continue;
    }
    if (is_keyword(def, at, "not") && is_keyword(def, at + 1, "deferrable")) {
      clause.deferrable = false;
      at += 2;
      continue;
    }
    if (is_keyword(def, at, "deferrable")) clause.deferrable = true;
    if (is_keyword(def, at, "initially") && is_keyword(def, at + 1, "deferred")) clause.initially_deferred = true;
    if (is_keyword(def, at, "initially") && is_keyword(def, at + 1, "immediate")) clause.initially_deferred = false;
    ++at;
  }
  out.push_back(std::move(clause));
  return at;
}

}  // namespace

std::vector<ForeignKeyClause> foreign_key_clauses(std::string_view create_table) {
  const std::vector<Token> tokens = tokenize(create_table);
  std::vector<ForeignKeyClause> clauses;
  std::size_t open = 0;
  while (open < tokens.size() && !is_punct(tokens, open, '(')) ++open;
  if (open >= tokens.size()) return clauses;
  const std::size_t close = after_group(tokens, open);
  // The definitions: the body split at its top-level commas.
  std::vector<std::vector<Token>> defs(1);
  int depth = 0;
  for (std::size_t at = open + 1; at + 1 < close; ++at) {
    if (is_punct(tokens, at, '(')) ++depth;
    if (is_punct(tokens, at, ')')) --depth;
    if (depth == 0 && is_punct(tokens, at, ',')) {
      defs.emplace_back();
      continue;
    }
    defs.back().push_back(tokens[at]);
  }
  for (const auto& def : defs) {
    if (def.empty()) continue;
    std::size_t at = 0;
    if (is_keyword(def, 0, "constraint")) at = 2;
    if (is_keyword(def, at, "foreign") && is_keyword(def, at + 1, "key") && is_punct(def, at + 2, '(')) {
      std::vector<std::string> columns;
      std::size_t scan = at + 3;
      while (scan < def.size() && !is_punct(def, scan, ')')) {
        if (is_name(def, scan)) columns.push_back(def[scan].text);
        ++scan;
      }
      ++scan;
      if (is_keyword(def, scan, "references")) read_references(def, scan, std::move(columns), clauses);
      continue;
    }
    if (at > 0 || is_keyword(def, 0, "primary") || is_keyword(def, 0, "unique") || is_keyword(def, 0, "check")) {
      continue;
    }
    // A column definition: its REFERENCES clauses name the column itself.
    const std::string column = def[0].text;
    std::size_t scan = 1;
    while (scan < def.size()) {
      if (is_punct(def, scan, '(')) {
        scan = after_group(def, scan);
      } else if (is_keyword(def, scan, "references")) {
        scan = read_references(def, scan, {column}, clauses);
      } else {
        ++scan;
      }
    }
  }
  return clauses;
}

orvane::Result<DiagramForeignKeyMatch> sqlite_foreign_key_match(std::string_view text) {
  const std::string spelled = upper(text);
  if (spelled.empty() || spelled == "SIMPLE" || spelled == "NONE") return DiagramForeignKeyMatch::simple;
  if (spelled == "FULL") return DiagramForeignKeyMatch::full;
  if (spelled == "PARTIAL") return DiagramForeignKeyMatch::partial;
  return fail(diagram_metadata_failed());
}

orvane::Result<DiagramForeignKeyAction> sqlite_foreign_key_action(std::string_view text) {
  const std::string spelled = upper(text);
  if (spelled == "NO ACTION") return DiagramForeignKeyAction::no_action;
  if (spelled == "RESTRICT") return DiagramForeignKeyAction::restrict;
  if (spelled == "CASCADE") return DiagramForeignKeyAction::cascade;
  if (spelled == "SET NULL") return DiagramForeignKeyAction::set_null;
  if (spelled == "SET DEFAULT") return DiagramForeignKeyAction::set_default;
  return fail(diagram_metadata_failed());
}

orvane::Result<std::vector<RawIndex>> sqlite_diagram_indexes(Connection& connection, const RawTable& table) {
  struct Listed {
    std::string name;
    bool unique = false;
    std::string origin;
    bool partial = false;
  };
  std::vector<Listed> listed;
  auto listing = each_row(connection, "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)",
                          &table.name, [&](const Statement& row) {
                            if (!is_integer(row, 1) || !is_integer(row, 3)) return false;
                            listed.push_back({row.column_text(0).value_or(std::string()), row.column_int64(1) != 0,
                                              row.column_text(2).value_or(std::string()), row.column_int64(3) != 0});
                            return true;
                          });
  if (!listing) return fail(std::move(listing).error());
  std::vector<RawIndex> indexes;
  for (auto& index : listed) {
    RawIndex raw;
    auto members = each_row(connection, "SELECT cid FROM pragma_index_info(?1) ORDER BY seqno", &index.name,
                            [&](const Statement& row) {
                              if (!is_integer(row, 0)) return false;
                              const std::int64_t cid = row.column_int64(0);
                              raw.column_positions.push_back(
                                  cid >= 0 && cid <= 32766 ? static_cast<std::int16_t>(cid + 1) : std::int16_t{0});
                              return true;
                            });
    if (!members) return fail(std::move(members).error());
    raw.name = std::move(index.name);
    raw.method = "btree";
    raw.table_id = table.id;
    raw.unique = index.unique;
    raw.primary = index.origin == "pk";
    raw.partial = index.partial;
    raw.constraint_backed = index.origin != "c";
    indexes.push_back(std::move(raw));
  }
  return indexes;
}

orvane::Result<std::unordered_map<std::string, std::string>> sqlite_index_definitions(Connection& connection) {
  std::unordered_map<std::string, std::string> definitions;
  auto reading = each_row(connection, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL",
                          nullptr, [&](const Statement& row) {
                            auto name = row.column_text(0);
                            auto sql = row.column_text(1);
                            if (!name || !sql) return false;
                            definitions[std::move(*name)] = std::move(*sql);
                            return true;
                          });
  if (!reading) return fail(std::move(reading).error());
  return definitions;
}

orvane::Result<schema_diagram::DiagramGraph> load_sqlite_schema_diagram(const std::filesystem::path& path,
                                                                        const schema_diagram::DiagramContext& context,
                                                                        const std::string& schema_name) {
  if (schema_name != "main") {
    return fail(CommandError(CommandErrorCode::diagram_schema_not_found, "This schema is no longer available."));
  }
  auto opened = open_database_file(path, kReadOnlyFlags);
  if (!opened) {
    return fail(CommandError(CommandErrorCode::connection_unavailable,
                             "Orvane could not open the SQLite database file."));
  }
  Connection connection = std::move(opened).value();

  struct Listed {
    std::string type;
    std::string name;
    std::optional<std::string> sql;
  };
  std::vector<Listed> listed;
  auto listing = each_row(connection,
                          "SELECT type, name, sql FROM sqlite_schema\n"
                          "                 WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'\n"
                          "                 ORDER BY name COLLATE NOCASE, name",
                          nullptr, [&](const Statement& row) {
                            if (!is_text_or_null(row, 2)) return false;
                            auto type = row.column_text(0);
                            auto name = row.column_text(1);
                            if (!type || !name) return false;
                            listed.push_back({std::move(*type), std::move(*name), row.column_text(2)});
                            return true;
                          });
  if (!listing) return fail(std::move(listing).error());
  const auto estimates = sqlite_stat_row_estimates(connection);

  // Names are looked up without regard to ASCII case, as SQLite resolves them.
  std::unordered_map<std::string, std::int64_t> table_ids;
  std::unordered_map<std::int64_t, bool> without_rowid;
  std::unordered_map<std::string, std::string> create_texts;  // exact table name -> CREATE text
  std::vector<RawTable> tables;
  std::int64_t counter = 0;
  for (auto& row : listed) {
    ++counter;
    table_ids.emplace(folded(row.name), counter);
    if (row.sql && is_without_rowid(*row.sql)) without_rowid[counter] = true;
    if (row.type == "table" && row.sql) create_texts[row.name] = *row.sql;
    RawTable table;
    table.id = counter;
    table.schema_name = "main";
    table.name = row.name;
    if (row.type == "table") {
      table.kind = DiagramTableKind::table;
    } else if (row.type == "view") {
      table.kind = DiagramTableKind::view;
    } else {
      return fail(diagram_metadata_failed());
    }
    if (auto found = estimates.find(row.name); found != estimates.end()) table.estimated_rows = found->second;
    tables.push_back(std::move(table));
  }

  // (folded table name, folded column name) -> ordinal position
  std::unordered_map<std::string, std::int16_t> positions;
  auto position_key = [](std::string_view table, std::string_view column) {
    return folded(table) + '\x1f' + folded(column);
  };
  std::vector<std::pair<std::int64_t, RawColumn>> columns;
  std::vector<RawKeyConstraint> keys;
  std::vector<RawIndex> indexes;
  for (const auto& table : tables) {
    if (table.kind == DiagramTableKind::table) {
      auto found = sqlite_diagram_indexes(connection, table);
      if (!found) return fail(std::move(found).error());
      for (auto& index : *found) indexes.push_back(std::move(index));
    }
    struct ColumnRow {
      std::int64_t cid = 0;
      std::string name;
      std::string type;
      std::int64_t notnull = 0;
      std::optional<std::string> default_value;
      std::int64_t pk = 0;
      std::int64_t hidden = 0;
    };
    std::vector<ColumnRow> rows;
    auto reading = each_row(connection,
                            "SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden\n"
                            "                     FROM pragma_table_xinfo(?1)\n"
                            "                     WHERE cid >= 0 AND hidden <> 1\n"
                            "                     ORDER BY cid",
                            &table.name, [&](const Statement& row) {
                              for (int column : {0, 3, 5, 6}) {
                                if (!is_integer(row, column)) return false;
                              }
                              if (!is_text_or_null(row, 4)) return false;
                              rows.push_back({row.column_int64(0), row.column_text(1).value_or(std::string()),
                                              row.column_text(2).value_or(std::string()), row.column_int64(3),
                                              row.column_text(4), row.column_int64(5), row.column_int64(6)});
                              return true;
                            });
    if (!reading) return fail(std::move(reading).error());
    const bool single_key = !without_rowid.contains(table.id) &&
                            std::count_if(rows.begin(), rows.end(), [](const ColumnRow& row) { return row.pk > 0; }) == 1;
    std::vector<std::pair<std::int64_t, std::int16_t>> key_parts;
    for (auto& row : rows) {
      if (row.cid + 1 > std::numeric_limits<std::int16_t>::max()) return fail(diagram_metadata_failed());
      const auto position = static_cast<std::int16_t>(row.cid + 1);
      positions[position_key(table.name, row.name)] = position;
      RawColumn column;
      column.name = row.name;
      column.database_type = row.type;
      column.default_expression = row.default_value;
      column.ordinal_position = position;
      column.nullable = row.notnull == 0 && row.pk == 0;
      column.generated = row.hidden == 2 || row.hidden == 3;
      if (single_key && row.pk >= 1 && equals_ci(row.type, "integer")) {
        column.identity = schema_diagram::DiagramColumnIdentity::by_default;
      }
      if (row.pk > 0) key_parts.emplace_back(row.pk, position);
      columns.emplace_back(table.id, std::move(column));
    }
    if (!key_parts.empty()) {
      std::stable_sort(key_parts.begin(), key_parts.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      RawKeyConstraint key{table.name + "_pkey", {}, table.id, DiagramConstraintKind::primary};
      for (const auto& part : key_parts) key.column_positions.push_back(part.second);
      keys.push_back(std::move(key));
    }
    std::vector<std::string> unique_names;
    auto uniques = each_row(connection,
                            "SELECT name, origin, partial\n"
                            "                     FROM pragma_index_list(?1)\n"
                            "                     WHERE \"unique\" = 1\n"
                            "                     ORDER BY seq",
                            &table.name, [&](const Statement& row) {
                              if (!is_integer(row, 2)) return false;
                              if (row.column_int64(2) != 0 || row.column_text_view(1) == "pk") return true;
                              unique_names.push_back(row.column_text(0).value_or(std::string()));
                              return true;
                            });
    if (!uniques) return fail(std::move(uniques).error());
    for (const auto& index_name : unique_names) {
      std::vector<std::pair<std::int64_t, std::string>> members;
      auto reading_members = each_row(connection, "SELECT cid, name FROM pragma_index_info(?1) ORDER BY seqno",
                                      &index_name, [&](const Statement& row) {
                                        if (!is_integer(row, 0)) return false;
                                        members.emplace_back(row.column_int64(0),
                                                             row.column_text(1).value_or(std::string()));
                                        return true;
                                      });
      if (!reading_members) return fail(std::move(reading_members).error());
      const bool expression =
          std::any_of(members.begin(), members.end(), [](const auto& member) { return member.first < 0; });
      if (expression || members.empty()) continue;
      RawKeyConstraint key{index_name, {}, table.id, DiagramConstraintKind::unique};
      for (const auto& member : members) {
        auto found = positions.find(position_key(table.name, member.second));
        if (found == positions.end()) return fail(diagram_metadata_failed());
        key.column_positions.push_back(found->second);
      }
      keys.push_back(std::move(key));
    }
  }

  auto primary_of = [&](std::int64_t table_id) -> const RawKeyConstraint* {
    for (const auto& key : keys) {
      if (key.table_id == table_id && key.kind == DiagramConstraintKind::primary) return &key;
    }
    return nullptr;
  };
  std::vector<RawForeignKey> foreign_keys;
  for (const auto& table : tables) {
    if (table.kind != DiagramTableKind::table) continue;
    struct Entry {
      std::string referenced_table;
      std::vector<std::string> source_columns;
    };
    std::unordered_map<std::string, Entry> entries;  // constraint name -> its parts
    struct FkRow {
      std::int64_t id = 0;
      std::int64_t seq = 0;
      std::string table;
      std::string from;
      std::optional<std::string> to;
      std::string on_update;
      std::string on_delete;
      std::string match;
    };
    std::vector<FkRow> rows;
    auto reading = each_row(connection,
                            "SELECT id, seq, \"table\", \"from\", \"to\",\n"
                            "                            on_update, on_delete, \"match\"\n"
                            "                     FROM pragma_foreign_key_list(?1)\n"
                            "                     ORDER BY id, seq",
                            &table.name, [&](const Statement& row) {
                              if (!is_integer(row, 0) || !is_integer(row, 1) || !is_text_or_null(row, 4)) return false;
                              rows.push_back({row.column_int64(0), row.column_int64(1),
                                              row.column_text(2).value_or(std::string()),
                                              row.column_text(3).value_or(std::string()), row.column_text(4),
                                              row.column_text(5).value_or(std::string()),
                                              row.column_text(6).value_or(std::string()),
                                              row.column_text(7).value_or(std::string())});
                              return true;
                            });
    if (!reading) return fail(std::move(reading).error());
    for (const auto& row : rows) {
      auto target = table_ids.find(folded(row.table));
      if (target == table_ids.end()) continue;
      auto source_position = positions.find(position_key(table.name, row.from));
      if (source_position == positions.end()) return fail(diagram_metadata_failed());
      std::int16_t target_position = 0;
      if (row.to) {
        auto found = positions.find(position_key(row.table, *row.to));
        if (found == positions.end()) return fail(diagram_metadata_failed());
        target_position = found->second;
      } else {
        const RawKeyConstraint* key = primary_of(target->second);
        if (key == nullptr || row.seq < 0 || static_cast<std::uint64_t>(row.seq) >= key->column_positions.size()) {
          return fail(diagram_metadata_failed());
        }
        target_position = key->column_positions[static_cast<std::size_t>(row.seq)];
      }
      const std::string name = "fk_" + table.name + "_" + std::to_string(row.id);
      auto& entry = entries.try_emplace(name, Entry{row.table, {}}).first->second;
      entry.source_columns.push_back(row.from);
      if (!foreign_keys.empty() && foreign_keys.back().source_table_id == table.id &&
          foreign_keys.back().constraint_name == name) {
        foreign_keys.back().source_columns.push_back(source_position->second);
        foreign_keys.back().target_columns.push_back(target_position);
        continue;
      }
      auto match = sqlite_foreign_key_match(row.match);
      if (!match) return fail(std::move(match).error());
      auto on_update = sqlite_foreign_key_action(row.on_update);
      if (!on_update) return fail(std::move(on_update).error());
      auto on_delete = sqlite_foreign_key_action(row.on_delete);
      if (!on_delete) return fail(std::move(on_delete).error());
      RawForeignKey key;
      key.constraint_name = name;
      key.source_columns = {source_position->second};
      key.target_columns = {target_position};
      key.source_table_id = table.id;
      key.target_table_id = target->second;
      key.deferrable = false;
      key.initially_deferred = false;
      key.validated = true;
      key.match_type = *match;
      key.on_update = *on_update;
      key.on_delete = *on_delete;
      foreign_keys.push_back(std::move(key));
    }
    auto text = create_texts.find(table.name);
    if (text == create_texts.end()) continue;
    std::vector<ForeignKeyClause> remaining = foreign_key_clauses(text->second);
    for (auto& key : foreign_keys) {
      if (key.source_table_id != table.id) continue;
      auto entry = entries.find(key.constraint_name);
      if (entry == entries.end()) continue;
      auto clause = std::find_if(remaining.begin(), remaining.end(), [&](const ForeignKeyClause& candidate) {
        if (!equals_ci(candidate.referenced_table, entry->second.referenced_table)) return false;
        if (candidate.columns.size() != entry->second.source_columns.size()) return false;
        for (std::size_t index = 0; index < candidate.columns.size(); ++index) {
          if (!equals_ci(candidate.columns[index], entry->second.source_columns[index])) return false;
        }
        return true;
      });
      if (clause == remaining.end()) continue;
      key.deferrable = clause->deferrable;
      key.initially_deferred = clause->deferrable && clause->initially_deferred;
      remaining.erase(clause);
    }
  }

  auto definitions = sqlite_index_definitions(connection);
  if (!definitions) return fail(std::move(definitions).error());
  connection.close();

  auto graph = schema_diagram::build_diagram_graph(context, schema_name, std::move(tables), std::move(columns),
                                                   std::move(keys), std::move(foreign_keys), std::move(indexes));
  if (!graph) return graph;
  for (auto& entry : graph->tables) {
    auto node = create_texts.extract(entry.table.name);
    if (!node.empty()) entry.definition = std::move(node.mapped());
    for (auto& index : entry.indexes) {
      auto found = definitions->find(index.index.name);
      if (found != definitions->end()) index.definition = found->second;
    }
  }
  return graph;
}

}  // namespace orvane::sqlite
