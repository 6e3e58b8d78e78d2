// The SQLite side of the engine catalog: the row readers over SQLite's
// catalog functions (shared with the SQLite object pages), the one-pass
// catalog snapshot of a database file and the structure of one table.
// Everything is synchronous and runs on the caller's blocking thread, on a
// connection the caller owns for the length of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/engine_catalog.hpp"
#include "contracts/postgres_catalog_identity.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::engine_catalog::sqlite {

struct SchemaRow {
  std::string type;
  std::string name;
  std::string tbl_name;
  std::optional<std::string> sql;
};

struct ColumnRow {
  std::string name;
  std::string declared_type;  // possibly empty
  std::optional<std::string> default_value;
  std::int64_t cid = 0;     // 0-based position
  std::int64_t pk = 0;      // 1-based position in the primary key, 0 when not in it
  std::int64_t hidden = 0;  // 0 ordinary, 2 and 3 generated
  bool notnull = false;
};

struct IndexRow {
  std::string name;
  std::string origin;  // "c" CREATE INDEX, "u" UNIQUE constraint, "pk" primary key
  bool unique = false;
  bool partial = false;
};

struct ForeignKeyPart {
  std::string table;
  std::string from;
  std::optional<std::string> to;  // absent: the referenced table's primary key
  std::string on_update;
  std::string on_delete;
  std::int64_t id = 0;  // shared by the parts of one key
};

// The readers fail with metadata_query_failed ("Orvane could not load table
// metadata.") on any SQLite error.
Result<std::vector<ColumnRow>> column_rows(orvane::sqlite::Connection& connection, std::string_view table);
// Sorted by name in byte order.
Result<std::vector<IndexRow>> index_rows(orvane::sqlite::Connection& connection, std::string_view table);
// Key labels in key order: the column name, "rowid", or "(expression)".
Result<std::vector<std::string>> index_parts(orvane::sqlite::Connection& connection, std::string_view index);
Result<std::vector<ForeignKeyPart>> foreign_key_parts(orvane::sqlite::Connection& connection,
                                                      std::string_view table);
// The primary key's column names ordered by their position in the key.
std::vector<std::string> primary_key(const std::vector<ColumnRow>& columns);
std::string foreign_key_name(std::string_view table, std::int64_t id);
// The predicate of a partial index's CREATE INDEX text, in the text's own
// letter case; none when the text has no " WHERE " or "\nWHERE ".
std::optional<std::string> where_clause(std::string_view create_index);

// ASCII white space as the catalog rules read it.
inline bool is_space_for_rules(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}


// The whole catalog of the database in one pass, in the schema "main":
// tables and views with their columns, rowid sequences, primary keys,
// unique constraints, indexes, foreign keys, CHECK constraints and the
// triggers of tables. Any failed read fails it all with
// metadata_query_failed; nothing partial is returned.
Result<contracts::PostgresCatalogIndexSnapshot> catalog_index(orvane::sqlite::Connection& connection,
                                                              std::string profile_id, std::string session_generation,
                                                              std::uint64_t index_generation);

// The structure of one table or view of the schema "main": table_not_found
// ("This SQLite table is no longer available.") when the schema is another
// or the object is gone, metadata_query_failed for a failed read.
Result<contracts::EngineTableStructure> table_structure(orvane::sqlite::Connection& connection,
                                                        std::string caller_first, std::string caller_second,
                                                        std::string_view schema, std::string_view table);

}  // namespace orvane::engine_catalog::sqlite

namespace orvane::engine_inspector {

// One entry per CHECK constraint, in order: "CHECK ({expression})".
std::vector<contracts::PostgresInsightCheck> insight_checks(const std::vector<contracts::EngineConstraint>& constraints);

}  // namespace orvane::engine_inspector

namespace orvane::sqlite {

// Whether a CREATE TABLE text ends in WITHOUT ROWID: upper-cased, trailing
// white space and semicolons removed, the part after the last ")" or ","
// holds the adjacent words WITHOUT and ROWID.
bool is_without_rowid(std::string_view create_table);

}  // namespace orvane::sqlite

namespace orvane::engine_pages::sequence {

// "{table}.{column}"
std::string column_sequence_name(std::string_view table, std::string_view column);

}  // namespace orvane::engine_pages::sequence

namespace orvane::engine_pages::sequence::sqlite {

struct RowidKey {
  std::string column;
  bool autoincrement = false;

  friend bool operator==(const RowidKey&, const RowidKey&) = default;
};

// The rowid-alias column of a table and whether it uses AUTOINCREMENT; none
// without a text, for virtual and WITHOUT ROWID tables, and unless exactly
// one column is in the primary key with the declared type "integer".
std::optional<RowidKey> rowid_key(const std::optional<std::string>& create_table,
                                  const std::vector<engine_catalog::sqlite::ColumnRow>& columns);

}  // namespace orvane::engine_pages::sequence::sqlite
