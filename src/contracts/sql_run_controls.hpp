// The window's controls of a running SQL job: stopping it (`cancel_sql`)
// and acknowledging a result batch it has taken in (`ack_sql_query_batch`).
//
// Both requests are read as the other request records: from an object
// (camelCase keys, unknown keys ignored, a repeated key refused) or from an
// array of their values in declared order, optional values included (null
// when not given).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace orvane::contracts {

// The argument "request" of cancel_sql.
struct CancelSqlRequest {
  std::string job_id;
  // The generation carried by the run's messages; must match the job's.
  std::string generation;

  friend bool operator==(const CancelSqlRequest&, const CancelSqlRequest&) = default;
};
ORVANE_RECORD(CancelSqlRequest, job_id, generation)

// cancel_sql's reply: whether the job exists for that generation and had not
// ended (its cancellation is now under way, or already was).
struct CancelSqlResult {
  bool running = false;

  friend bool operator==(const CancelSqlResult&, const CancelSqlResult&) = default;
};
ORVANE_RECORD(CancelSqlResult, running)

// The argument "request" of ack_sql_query_batch. Only the job id, the
// generation and the sequence take part in the acknowledgement; the other
// keys are read and not used.
struct AckSqlQueryBatchRequest {
  std::optional<std::uint16_t> protocol_version;
  std::string job_id;
  std::string generation;
  std::optional<std::string> statement_id;
  std::optional<std::string> result_set_id;
  std::uint64_t sequence = 0;

  friend bool operator==(const AckSqlQueryBatchRequest&, const AckSqlQueryBatchRequest&) = default;
};
ORVANE_RECORD(AckSqlQueryBatchRequest, protocol_version, job_id, generation, statement_id, result_set_id, sequence)

}  // namespace orvane::contracts
