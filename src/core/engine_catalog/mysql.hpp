// The MySQL/MariaDB side of the engine catalog: the one-pass catalog
// snapshot of the connection's current database, read from
// information_schema in at most nine queries, and the small readers the
// MySQL catalog, insight and page readers share (rows, text, number, quote,
// the positional parameters, and two steps of the table-structure readers).
//
// The driver is reached through CatalogConnection, which the MySQL/MariaDB
// driver implements over its connection: a plain (text protocol) query and
// a prepared (binary protocol) one, each answering every row of its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/postgres_catalog_identity.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::engine_catalog::mysql {

// A DATE, DATETIME or TIMESTAMP value.
struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t microsecond = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A TIME value (a time of day or an interval).
struct Duration {
  bool negative = false;
  std::uint32_t days = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t microsecond = 0;

  friend bool operator==(const Duration&, const Duration&) = default;
};

// One value as the driver gives it: NULL, bytes, integers, floats, dates.
using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, float, double, DateTime, Duration>;

// One result row: the values by column name, in column order.
struct Row {
  std::vector<std::pair<std::string, Value>> columns;

  const Value* find(std::string_view column) const;
};

using Params = std::vector<Value>;

class CatalogConnection {
 public:
  virtual ~CatalogConnection() = default;
  // A plain statement over the text protocol; the error is the driver's
  // text.
  virtual runtime::Task<Result<std::vector<Row>, std::string>> query(std::string sql) = 0;
  // A prepared statement over the binary protocol, one "?" per parameter.
  virtual runtime::Task<Result<std::vector<Row>, std::string>> execute(std::string sql, Params params) = 0;
};

// Runs `sql` as a prepared statement; any driver error becomes
// metadata_query_failed ("Orvane could not load table metadata."), without
// the driver's own text.
runtime::Task<Result<std::vector<Row>>> rows(CatalogConnection& connection, std::string sql, Params params);

// A column as text: none for an absent column, NULL and TIME values; bytes
// as UTF-8 (invalid sequences replaced), integers in decimal, floats in the
// shortest plain decimal that reads back the same, dates as
// "YYYY-MM-DD HH:MM:SS" (fractions dropped).
std::optional<std::string> text(const Row& row, std::string_view column);
// A column as a signed 64-bit number: integers in range, or bytes holding
// an optionally signed decimal integer (white space around it allowed);
// none for anything else.
std::optional<std::int64_t> number(const Row& row, std::string_view column);
// `identifier` between backticks, inner backticks doubled.
std::string quote(std::string_view identifier);
Params schema_param(std::string_view schema);
Params table_params(std::string_view schema, std::string_view table);

// The key parts of an index with identifier quoting removed: a doubled
// backtick becomes one, any other backtick is dropped.
std::string unquote_key_part(std::string_view quoted);

struct ConstraintKeyColumns {
  std::vector<std::string> columns;
  std::vector<std::string> referenced_columns;

  friend bool operator==(const ConstraintKeyColumns&, const ConstraintKeyColumns&) = default;
};
// The columns of one constraint from the rows of the key-column query
// (CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_COLUMN_NAME, in query order):
// the rows whose name equals `constraint` byte for byte; NULLs contribute
// nothing.
ConstraintKeyColumns constraint_key_columns(const std::vector<Row>& key_rows, std::string_view constraint);

// The catalog snapshot of the connection's current database. Only the
// current database, the tables and the columns are essential; a failed
// partition, index, constraint, trigger or routine read becomes an
// unavailable slice, a failed auto-increment read is passed over. The only
// error is metadata_query_failed.
runtime::Task<Result<contracts::PostgresCatalogIndexSnapshot>> catalog_index(CatalogConnection& connection,
                                                                             std::string profile_id,
                                                                             std::string session_generation,
                                                                             std::uint64_t index_generation);

}  // namespace orvane::engine_catalog::mysql
