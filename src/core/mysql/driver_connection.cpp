// The MySQL/MariaDB driver's connection (see driver_connection.hpp): each
// interface's call mapped onto the client, and the client's errors onto the
// interface's error type.
#include "core/mysql/driver_connection.hpp"

#include <fmt/format.h>

namespace orvane::mysql {

namespace {

using connections::DriverReadError;
using connections::MysqlTextRow;
using connections::MysqlTreeRows;

DriverReadError read_error(const MysqlDriverError& error) {
  DriverReadError mapped;
  if (is_server_error(error)) mapped.server_number = error.code;
  return mapped;
}

DriverError edit_error(const MysqlDriverError& error) {
  DriverError mapped;
  if (is_server_error(error)) {
    mapped.server = DriverError::Server{error.code, error.server_message};
    mapped.text = fmt::format("The server refused the statement (error {}).", error.code);
  } else {
    mapped.text = error.code == 0 ? std::string("The connection failed.")
                                  : fmt::format("The connection failed (client error {}).", error.code);
  }
  return mapped;
}

std::vector<ClientParam> text_params(std::vector<std::string> params) {
  std::vector<ClientParam> bound;
  bound.reserve(params.size());
  for (auto& param : params) bound.emplace_back(std::move(param));
  return bound;
}

std::vector<ClientParam> edit_params(std::vector<EditParam> params) {
  std::vector<ClientParam> bound;
  bound.reserve(params.size());
  for (auto& param : params) {
    if (param) {
      bound.emplace_back(std::move(*param));
    } else {
      bound.emplace_back(ClientNull{});
    }
  }
  return bound;
}

}  // namespace

bool is_server_error(const MysqlDriverError& error) {
  return error.code != 0 && (error.code < 2000 || error.code > 2999);
}

// --- Parameter binding commands ---------------------------------------------------

runtime::Task<Status<MysqlDriverError>> MariadbCommandConnection::execute_prepared(
    std::string sql, std::vector<sql_parameters::MysqlParameter> parameters) {
  std::vector<ClientParam> bound;
  bound.reserve(parameters.size());
  for (auto& parameter : parameters) {
    if (auto* number = std::get_if<std::int64_t>(&parameter)) {
      bound.emplace_back(*number);
    } else if (auto* text = std::get_if<std::string>(&parameter)) {
      bound.emplace_back(std::move(*text));
    } else {
      bound.emplace_back(ClientNull{});
    }
  }
  auto running = client_->run_prepared(std::move(sql), std::move(bound));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(std::move(ran).error());
  co_return ok();
}

runtime::Task<Status<MysqlDriverError>> MariadbCommandConnection::execute_text(std::string sql) {
  auto running = client_->execute(std::move(sql));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(std::move(ran).error());
  co_return ok();
}

// --- The connection -----------------------------------------------------------

MariadbConnection::MariadbConnection(std::shared_ptr<Client> client, std::string engine)
    : client_(client), engine_(std::move(engine)), commands_(client) {}

runtime::Task<Result<std::vector<std::optional<std::string>>>> MariadbConnection::first_column_texts(std::string sql) {
  auto reading = client_->query_rows(std::move(sql));
  auto rows = co_await std::move(reading);
  if (!rows) co_return fail(connections::mysql::map_mysql_error(rows.error(), engine_));
  std::vector<std::optional<std::string>> texts;
  texts.reserve(rows->size());
  for (auto& row : *rows) {
    texts.push_back(row.empty() ? std::nullopt : std::move(row.front()));
  }
  co_return texts;
}

runtime::Task<Result<std::vector<std::vector<std::optional<std::string>>>, DriverReadError>>
MariadbConnection::text_rows(std::string sql) {
  auto reading = client_->query_rows(std::move(sql));
  auto rows = co_await std::move(reading);
  if (!rows) co_return fail(read_error(rows.error()));
  co_return std::move(rows).value();
}

runtime::Task<Result<std::vector<MysqlTextRow>, DriverReadError>> MariadbConnection::mysql_text_rows(
    std::string sql, std::vector<std::string> params) {
  auto running = client_->run_prepared(std::move(sql), text_params(std::move(params)));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(read_error(ran.error()));
  co_return std::move(ran->rows);
}

runtime::Task<Status<MysqlDriverError>> MariadbConnection::execute(std::string sql) {
  auto running = client_->execute(std::move(sql));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(std::move(ran).error());
  co_return ok();
}

runtime::Task<Result<std::vector<EditRow>, DriverError>> MariadbConnection::query(std::string sql,
                                                                                  std::vector<EditParam> params) {
  auto running = client_->run_prepared(std::move(sql), edit_params(std::move(params)));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(edit_error(ran.error()));
  co_return std::move(ran->rows);
}

runtime::Task<Result<StatementReport, DriverError>> MariadbConnection::execute(std::string sql,
                                                                               std::vector<EditParam> params) {
  auto running = client_->run_prepared(std::move(sql), edit_params(std::move(params)));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(edit_error(ran.error()));
  StatementReport report;
  report.affected_rows = ran->affected_rows;
  if (ran->insert_id != 0) report.insert_id = ran->insert_id;
  co_return report;
}

runtime::Task<Status<DriverError>> MariadbConnection::execute_text(std::string sql) {
  auto running = client_->execute(std::move(sql));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(edit_error(ran.error()));
  co_return ok();
}

}  // namespace orvane::mysql
