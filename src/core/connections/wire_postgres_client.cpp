// PostgresClient over the wire client; see wire_postgres_client.hpp.
#include "core/connections/wire_postgres_client.hpp"

#include <string>

namespace orvane::connections {

CommandError statement_command_error(const postgres_wire::DriverError& error) {
  CommandError command_error(CommandErrorCode::sql_execution_failed,
                             "The database could not execute this SQL statement.");
  if (error.server && !error.server->message.empty()) {
    return std::move(command_error).with_server_message(error.server->message);
  }
  return command_error;
}

bool WirePostgresClient::is_closed() const { return client_->is_closed(); }

runtime::Task<Status<>> WirePostgresClient::simple_batch(std::string sql) {
  auto client = client_;
  auto answer = co_await client->simple_query(std::move(sql));
  if (!answer) co_return fail(statement_command_error(answer.error()));
  co_return ok();
}

runtime::Task<Result<std::vector<PostgresRow>>> WirePostgresClient::query(std::string sql,
                                                                         std::vector<PostgresParam> params) {
  std::vector<postgres_wire::QueryParam> wire_params;
  wire_params.reserve(params.size());
  for (auto& param : params) {
    if (const auto* number = std::get_if<std::int32_t>(&param)) {
      wire_params.push_back(postgres_wire::QueryParam{std::to_string(*number), 23});
    } else if (const auto* flag = std::get_if<bool>(&param)) {
      wire_params.push_back(postgres_wire::QueryParam{*flag ? "t" : "f", 16});
    } else {
      wire_params.push_back(postgres_wire::QueryParam{std::move(std::get<std::string>(param)), 25});
    }
  }
  auto client = client_;
  auto answer = co_await client->query(std::move(sql), std::move(wire_params));
  if (!answer) co_return fail(statement_command_error(answer.error()));
  co_return std::move(answer->rows);
}

runtime::Task<Result<std::vector<PostgresType>>> WirePostgresClient::parameter_types(std::string sql) {
  auto client = client_;
  auto answer = co_await client->parameter_types(std::move(sql));
  if (!answer) co_return fail(statement_command_error(answer.error()));
  std::vector<PostgresType> types;
  types.reserve(answer->size());
  for (auto& type : *answer) types.push_back(PostgresType{type.oid, std::move(type.schema), std::move(type.name)});
  co_return types;
}

}  // namespace orvane::connections
