// The records of start_sql_query: the request that starts a prepared plan
// and the reply naming the job that runs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/sql_parameters.hpp"
#include "core/json/codec.hpp"
#include "core/json/types.hpp"

namespace orvane::contracts {

struct ExecuteSqlRequest {
  std::string plan_id;
  // The user confirmed a plan that requires confirmation.
  bool approved = false;
  // The run's row limit; none: no limit.
  json::Omittable<std::uint64_t> max_rows;
  // Rows per result batch asked for; snapped to 250, 500, 1000, 2000 or 5000.
  json::Omittable<std::uint32_t> batch_size;
  // Values for the plan's placeholders; absent and null are the empty list.
  json::Omittable<std::vector<SqlParameterValue>> parameters;
};
ORVANE_RECORD(ExecuteSqlRequest, plan_id, approved, max_rows, batch_size, parameters)

struct StartSqlQueryResult {
  std::uint16_t protocol_version = 2;
  std::string job_id;
  // The generation of the editor session that runs the job; every result
  // batch of the run carries the same text.
  std::string generation;
  std::string editor_id;
  std::string profile_id;
  friend bool operator==(const StartSqlQueryResult&, const StartSqlQueryResult&) = default;
};
ORVANE_RECORD(StartSqlQueryResult, protocol_version, job_id, generation, editor_id, profile_id)

// The batch size a request's "batchSize" gives: 1000 when absent; below 500:
// 250; below 1000: 500; below 2000: 1000; below 5000: 2000; else 5000.
std::uint64_t snapped_batch_size(std::optional<std::uint32_t> requested);

}  // namespace orvane::contracts
