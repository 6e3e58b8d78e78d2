// The engine catalog's reads over the MySQL/MariaDB client (see
// catalog_connection.hpp).
#include "core/mysql/catalog_connection.hpp"

#include <fmt/format.h>

namespace orvane::mysql {
namespace {

using engine_catalog::mysql::Row;
using engine_catalog::mysql::Value;

// Our own one-line text for a failed read; the server's words stay out.
std::string failure_text(const MysqlDriverError& error) {
  return error.code == 0 ? std::string("the read failed") : fmt::format("server error {}", error.code);
}

Row named_row(const std::vector<ColumnInfo>& columns, const TextRow& cells) {
  Row row;
  row.columns.reserve(cells.size());
  for (std::size_t at = 0; at < cells.size(); ++at) {
    const std::string name = at < columns.size() ? columns[at].name : std::string();
    row.columns.emplace_back(name, cells[at] ? Value(*cells[at]) : Value(std::monostate{}));
  }
  return row;
}

}  // namespace

runtime::Task<Result<std::vector<Row>, std::string>> catalog_query(Client& client, std::string sql) {
  auto sending = client.query(std::move(sql));
  auto head = co_await std::move(sending);
  if (!head) co_return fail(failure_text(head.error()));
  std::vector<Row> rows;
  const std::vector<ColumnInfo> columns = head->columns;
  while (true) {
    auto reading = client.next_row();
    auto row = co_await std::move(reading);
    if (!row) co_return fail(failure_text(row.error()));
    if (!*row) break;
    TextRow cells;
    cells.reserve((*row)->size());
    for (std::size_t at = 0; at < (*row)->size(); ++at) {
      const auto cell = (**row)[at];
      cells.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    }
    rows.push_back(named_row(columns, cells));
  }
  while (true) {
    auto moving = client.next_result();
    auto next = co_await std::move(moving);
    if (!next) co_return fail(failure_text(next.error()));
    if (!*next) break;
    while (true) {
      auto skipping = client.next_row();
      auto skipped = co_await std::move(skipping);
      if (!skipped) co_return fail(failure_text(skipped.error()));
      if (!*skipped) break;
    }
  }
  co_return rows;
}

runtime::Task<Result<std::vector<Row>, std::string>> catalog_execute(Client& client, std::string sql,
                                                                     engine_catalog::mysql::Params params) {
  std::vector<ClientParam> bound;
  bound.reserve(params.size());
  for (const auto& param : params) {
    if (std::holds_alternative<std::monostate>(param)) {
      bound.emplace_back(ClientNull{});
    } else if (const auto* text = std::get_if<std::string>(&param)) {
      bound.emplace_back(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&param)) {
      bound.emplace_back(*number);
    } else if (const auto* unsigned_number = std::get_if<std::uint64_t>(&param)) {
      bound.emplace_back(fmt::format("{}", *unsigned_number));
    } else {
      co_return fail(std::string("a parameter of an unsupported kind"));
    }
  }
  auto running = client.run_prepared(std::move(sql), std::move(bound));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(failure_text(ran.error()));
  std::vector<Row> rows;
  rows.reserve(ran->rows.size());
  for (const auto& cells : ran->rows) rows.push_back(named_row(ran->columns, cells));
  co_return rows;
}

runtime::Task<Result<std::vector<Row>, std::string>> ClientCatalogConnection::query(std::string sql) {
  co_return co_await catalog_query(*client_, std::move(sql));
}

runtime::Task<Result<std::vector<Row>, std::string>> ClientCatalogConnection::execute(
    std::string sql, engine_catalog::mysql::Params params) {
  co_return co_await catalog_execute(*client_, std::move(sql), std::move(params));
}

}  // namespace orvane::mysql
