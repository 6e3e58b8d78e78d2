// The connection manager's PostgresClient over our wire client: what the
// sessions need (closed test, simple batches, typed-parameter queries,
// parameter types) mapped onto postgres_wire::Client, with the client's
// failures turned into CommandErrors. The wire client stays reachable for
// code that needs more (streamed rows, the whole simple-query answer).
#pragma once

#include <memory>

#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"

namespace orvane::connections {

class WirePostgresClient final : public PostgresClient {
 public:
  explicit WirePostgresClient(std::shared_ptr<postgres_wire::Client> client) : client_(std::move(client)) {}

  bool is_closed() const override;
  runtime::Task<Status<>> simple_batch(std::string sql) override;
  runtime::Task<Result<std::vector<PostgresRow>>> query(std::string sql, std::vector<PostgresParam> params) override;
  runtime::Task<Result<std::vector<PostgresType>>> parameter_types(std::string sql) override;

  const std::shared_ptr<postgres_wire::Client>& wire() const { return client_; }

 private:
  std::shared_ptr<postgres_wire::Client> client_;
};

// sql_execution_failed with "The database could not execute this SQL
// statement.", followed by the server's message when the server sent one.
CommandError statement_command_error(const postgres_wire::DriverError& error);

}  // namespace orvane::connections
