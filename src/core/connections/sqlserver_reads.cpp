#include "core/connections/sqlserver_reads.hpp"

#include <fmt/format.h>

#include "contracts/postgres_catalog.hpp"
#include "core/connections/object_tree.hpp"
#include "core/connections/sqlserver_pages.hpp"

namespace orvane::connections {

// --- Driver defaults (a driver without these reads fails them) -----------------

runtime::Task<Result<std::vector<std::vector<SqlServerRow>>, DriverReadError>> DriverConnection::query_result_sets(
    std::string) {
  co_return fail(DriverReadError{});
}

runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> DriverConnection::query_rows_with_params(
    std::string, std::vector<tds::ColumnData>) {
  co_return fail(DriverReadError{});
}

namespace sqlserver {

runtime::Task<CommandError> settle_driver_error(std::shared_ptr<DriverConnection> connection,
                                                std::atomic<bool>& unusable, DriverReadError error) {
  auto probing = connection->still_answers();
  const bool answers = co_await std::move(probing);
  if (!answers) unusable.exchange(true);
  co_return map_catalog_error(error);
}

runtime::Task<Result<std::vector<std::vector<SqlServerRow>>, DriverReadError>> result_sets_of(
    std::shared_ptr<DriverConnection> connection, std::string sql) {
  auto reading = connection->query_result_sets(std::move(sql));
  co_return co_await std::move(reading);
}

runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> rows_of(std::shared_ptr<DriverConnection> connection,
                                                                          std::string sql,
                                                                          std::vector<tds::ColumnData> params) {
  auto reading = params.empty() ? connection->query_rows(std::move(sql))
                                : connection->query_rows_with_params(std::move(sql), std::move(params));
  co_return co_await std::move(reading);
}

std::optional<std::string> cell_text(const SqlServerRow& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  const auto& cell = row[index];
  if (cell.type == SqlServerCell::Type::null) return std::nullopt;
  if (cell.text) return cell.text;
  switch (cell.type) {
    case SqlServerCell::Type::bit:
    case SqlServerCell::Type::int32:
    case SqlServerCell::Type::uint8:
      return std::to_string(cell.number);
    default:
      return std::nullopt;
  }
}

Result<std::string> required_text(const SqlServerRow& row, std::size_t index) {
  auto text = cell_text(row, index);
  if (!text) return fail(contracts::catalog_metadata_failed());
  return std::move(*text);
}

std::vector<tds::ColumnData> tds_row(const SqlServerRow& row) {
  std::vector<tds::ColumnData> cells;
  cells.reserve(row.size());
  for (const auto& cell : row) {
    switch (cell.type) {
      case SqlServerCell::Type::bit:
      case SqlServerCell::Type::int32:
      case SqlServerCell::Type::uint8:
        cells.push_back(tds::ColumnData::i64(cell.number));
        break;
      case SqlServerCell::Type::null:
        cells.push_back(tds::ColumnData::string(std::nullopt));
        break;
      default:
        cells.push_back(tds::ColumnData::string(cell.text));
        break;
    }
  }
  return cells;
}

std::optional<std::int64_t> cell_i64(const SqlServerRow& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  // Only the integer types (and integer text) count; a bit is not a number.
  if (row[index].type == SqlServerCell::Type::bit) return std::nullopt;
  const auto cells = tds_row({row[index]});
  return orvane::sqlserver::cell_i64(cells, 0);
}

std::string sqlserver_type_label(std::string_view type_name, std::int64_t max_length, std::int64_t precision,
                                 std::int64_t scale) {
  std::string lower(type_name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "char" || lower == "varchar" || lower == "binary" || lower == "varbinary") {
    if (max_length == -1) return fmt::format("{}(max)", lower);
    return fmt::format("{}({})", lower, max_length);
  }
  if (lower == "nchar" || lower == "nvarchar") {
    if (max_length == -1) return fmt::format("{}(max)", lower);
    return fmt::format("{}({})", lower, max_length / 2);
  }
  if (lower == "decimal" || lower == "numeric") return fmt::format("{}({},{})", lower, precision, scale);
  if (lower == "time" || lower == "datetime2" || lower == "datetimeoffset") {
    if (scale == 7) return std::string(type_name);
    return fmt::format("{}({})", lower, scale);
  }
  if (lower == "timestamp") return "rowversion";
  return std::string(type_name);
}

}  // namespace sqlserver
}  // namespace orvane::connections
