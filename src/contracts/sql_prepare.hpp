// The reply of prepare_sql: the plan as the window shows it before the user
// starts it (its statements with their safety levels and lock forecasts,
// the parameters to fill in, whether the user must confirm). The argument,
// PrepareSqlRequest, is in contracts/sql_run.hpp.
#pragma once

#include <string>
#include <vector>

#include "contracts/sql_parameters.hpp"
#include "contracts/sql_run.hpp"
#include "core/json/codec.hpp"
#include "core/json/types.hpp"

namespace orvane::contracts {

struct PreparedSqlPlan {
  // A new random (version 4) UUID, lower-case and hyphenated.
  std::string plan_id;
  std::string editor_id;
  std::string profile_id;
  // The selected statements, in text order.
  std::vector<PreparedSqlStatement> statements;
  // True when at least one statement is "highRisk".
  bool requires_confirmation = false;
  // One entry per distinct placeholder key, in order of first appearance;
  // the key is left out when there is none (never an empty list).
  json::Omittable<std::vector<SqlParameterInfo>> parameters;

  friend bool operator==(const PreparedSqlPlan&, const PreparedSqlPlan&) = default;
};
ORVANE_RECORD(PreparedSqlPlan, plan_id, editor_id, profile_id, statements, requires_confirmation, parameters)

}  // namespace orvane::contracts
