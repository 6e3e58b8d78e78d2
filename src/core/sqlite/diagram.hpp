// The SQLite schema diagram read: the tables, views, columns, primary and
// unique keys, indexes and foreign keys of a database file's "main" schema,
// gathered into the diagram's raw lists and built into its graph, with the
// stored CREATE texts of tables and indexes written in afterwards. Blocking;
// opens its own read-only connection and closes it before returning. The
// file is never written and triggers are not read.
//
// Names in SQLite are compared without regard to ASCII case, so a foreign
// key's referenced table and columns are looked up that way: REFERENCES
// Parent(ID) finds the table parent and its column id.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "core/schema_diagram/model.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {

// diagram_schema_not_found ("This schema is no longer available.") for a
// schema other than "main", before the file is opened;
// connection_unavailable when it cannot be opened; diagram_metadata_failed
// for any failed read.
orvane::Result<schema_diagram::DiagramGraph> load_sqlite_schema_diagram(const std::filesystem::path& path,
                                                                        const schema_diagram::DiagramContext& context,
                                                                        const std::string& schema_name);

// All indexes of one table, in the order SQLite lists them.
orvane::Result<std::vector<schema_diagram::RawIndex>> sqlite_diagram_indexes(Connection& connection,
                                                                             const schema_diagram::RawTable& table);
// Index name -> its CREATE INDEX text (indexes SQLite made itself have none).
orvane::Result<std::unordered_map<std::string, std::string>> sqlite_index_definitions(Connection& connection);

orvane::Result<schema_diagram::DiagramForeignKeyMatch> sqlite_foreign_key_match(std::string_view text);
orvane::Result<schema_diagram::DiagramForeignKeyAction> sqlite_foreign_key_action(std::string_view text);

// A FOREIGN KEY table constraint or a column's REFERENCES clause, as the
// CREATE TABLE text writes it.
struct ForeignKeyClause {
  std::vector<std::string> columns;  // the clause's own columns, in order
  std::string referenced_table;
  bool deferrable = false;
  bool initially_deferred = false;

  friend bool operator==(const ForeignKeyClause&, const ForeignKeyClause&) = default;
};

// The clauses of a CREATE TABLE text in text order; names unquoted. Never
// fails: text it cannot read gives fewer clauses.
std::vector<ForeignKeyClause> foreign_key_clauses(std::string_view create_table);

}  // namespace orvane::sqlite
