// Glue between the wire client and the connection manager (see postgres_wire_session.hpp).
#include "core/connections/postgres_wire_session.hpp"

#include "core/connections/postgres_driver_errors.hpp"

namespace orvane::connections {
namespace {

CommandError statement_failed(const postgres_wire::DriverError& error) {
  return {CommandErrorCode::sql_execution_failed, postgres_error_message(error)};
}

class WireClient final : public PostgresClient {
 public:
  explicit WireClient(std::shared_ptr<postgres_wire::Client> client) : client_(std::move(client)) {}

  bool is_closed() const override { return client_->is_closed(); }

  runtime::Task<Status<>> simple_batch(std::string sql) override {
    auto running = client_->simple_query(std::move(sql));
    auto ran = co_await std::move(running);
    if (!ran) co_return fail(statement_failed(ran.error()));
    co_return ok();
  }

  runtime::Task<Result<std::vector<PostgresRow>>> query(std::string sql, std::vector<PostgresParam> params) override {
    std::vector<postgres_wire::QueryParam> sent;
    sent.reserve(params.size());
    for (auto& param : params) {
      if (const auto* number = std::get_if<std::int32_t>(&param)) {
        sent.push_back({std::to_string(*number), 23});  // int4
      } else {
        sent.push_back({std::move(std::get<std::string>(param)), 25});  // text
      }
    }
    auto running = client_->query(std::move(sql), std::move(sent));
    auto ran = co_await std::move(running);
    if (!ran) co_return fail(statement_failed(ran.error()));
    co_return std::move(ran->rows);
  }

  runtime::Task<Result<std::vector<PostgresType>>> parameter_types(std::string sql) override {
    auto asking = client_->parameter_types(std::move(sql));
    auto types = co_await std::move(asking);
    if (!types) co_return fail(statement_failed(types.error()));
    std::vector<PostgresType> answer;
    answer.reserve(types->size());
    for (auto& type : *types) answer.push_back({type.oid, std::move(type.schema), std::move(type.name)});
    co_return answer;
  }

 private:
  std::shared_ptr<postgres_wire::Client> client_;
};

}  // namespace

ConnectionTask spawn_connection_task(postgres_wire::ConnectionHalf half) {
  return ConnectionTask(std::move(half).spawn(nullptr));
}

std::shared_ptr<PostgresClient> wrap_postgres_client(std::shared_ptr<postgres_wire::Client> client) {
  return std::make_shared<WireClient>(std::move(client));
}

}  // namespace orvane::connections
