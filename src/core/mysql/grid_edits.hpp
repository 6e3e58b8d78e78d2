// Grid edits on a MySQL or MariaDB session: what the edit needs of the
// driver's connection (EditConnection, implemented by the driver next to its
// statement runner) and the application of one change set
// (LiveMysqlSession::apply_table_edits_journaled, defined in grid_edits.cpp).
//
// The driver's connection is expected to be opened with CLIENT_FOUND_ROWS,
// so that the affected-row count of an UPDATE is the number of rows it
// matched: writing a value equal to the stored one is then not mistaken for
// a row that changed underneath the grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/table_edits.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/postgres_grid_edits.hpp"
#include "core/mysql/edit_statements.hpp"
#include "core/write_journal/grid_capture.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::mysql {

// One parameter value: text, or none for NULL.
using EditParam = std::optional<std::string>;
// One row read through the text protocol: each cell as text, none for NULL.
using EditRow = std::vector<std::optional<std::string>>;

// The OK report of one statement.
struct StatementReport {
  // The affected-row count as the server reported it; none when it did not.
  std::optional<std::uint64_t> affected_rows;
  // The generated id (LAST_INSERT_ID of the statement); none when 0 or not
  // reported.
  std::optional<std::uint64_t> insert_id;
};

// The driver's connection as a grid edit uses it; the driver's connection
// class implements it next to DriverConnection (the edit reaches it from the
// session's driver connection). Every failure is the driver's error with the
// server's number when the server reported one.
class EditConnection {
 public:
  virtual ~EditConnection() = default;

  // A statement with "?" parameters (prepared and run once); its rows.
  virtual runtime::Task<Result<std::vector<EditRow>, DriverError>> query(std::string sql,
                                                                         std::vector<EditParam> params) = 0;
  // A statement with "?" parameters (prepared and run once); its OK report.
  virtual runtime::Task<Result<StatementReport, DriverError>> execute(std::string sql,
                                                                      std::vector<EditParam> params) = 0;
  // A text-protocol statement without parameters (transaction control).
  virtual runtime::Task<Status<DriverError>> execute_text(std::string sql) = 0;
};

// Whether tables of this storage engine roll back: "ndb", "innodb",
// "tokudb", "rocksdb", "ndbcluster" in any ASCII case.
bool rolls_back(std::string_view engine);

// The reads before a grid edit. The column types: the data type, but the
// full column type for BIT (its width) and for integers and DECIMAL (sign,
// precision and scale, which the key comparisons cast to).
inline constexpr std::string_view kEditColumnsSql =
    "SELECT COLUMN_NAME, IF(DATA_TYPE IN ('bit', 'tinyint', 'smallint', 'mediumint', 'int', 'bigint', 'decimal'), "
    "COLUMN_TYPE, DATA_TYPE) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?";
inline constexpr std::string_view kTableKindSql =
    "\nSELECT TABLE_TYPE\nFROM information_schema.TABLES\nWHERE TABLE_SCHEMA = ?\n  AND TABLE_NAME = ?\n";
inline constexpr std::string_view kTableEngineSql =
    "\nSELECT ENGINE\nFROM information_schema.TABLES\nWHERE TABLE_SCHEMA = ?\n  AND TABLE_NAME = ?\n";
// The table's unique keys (the primary key among them), one row per key
// part in order: index name, column (NULL for an expression), prefix length.
inline constexpr std::string_view kTableKeysSql =
    "\nSELECT INDEX_NAME, COLUMN_NAME, SUB_PART\nFROM information_schema.STATISTICS\nWHERE TABLE_SCHEMA = ?\n  AND "
    "TABLE_NAME = ?\n  AND NON_UNIQUE = 0\nORDER BY INDEX_NAME, SEQ_IN_INDEX\n";

// The column sets that name exactly one row: each unique key made of whole
// columns (keys with an expression or a prefix part are left out).
std::vector<std::vector<std::string>> whole_column_keys(const std::vector<EditRow>& key_rows);

// Whether a row identity's columns are exactly one of `keys` (names compared
// without regard to ASCII case, order free).
bool names_a_key(const std::vector<std::string>& identity_columns, const std::vector<std::vector<std::string>>& keys);

// Applies the change set on the connection (the session's checks and its
// connection lock are the caller's): the reads above (a row update or delete
// whose identity is not one of the table's keys is refused), then every change in
// one transaction with the capture's steps. No time limit on any statement.
runtime::Task<connections::TableEditResult> apply_table_edits(EditConnection& connection,
                                                              connections::MysqlFlavour flavour,
                                                              const contracts::TableEditChangeSet& changes,
                                                              capture_grid::Capture::Slot& capture);

}  // namespace orvane::mysql
