// How safe a statement is to run, as the plan shows it before anything runs,
// and the statement class that every engine's plan carries.
#pragma once

#include <string>

#include "core/json/codec.hpp"

namespace orvane {

// Ordered from harmless to dangerous; the run's approval and read-only rules
// act on it.
enum class SqlSafetyLevel { read_only, mutation, high_risk };
ORVANE_ENUM(SqlSafetyLevel, (read_only, "readOnly"), (mutation, "mutation"), (high_risk, "highRisk"))

enum class SqlStatementClass { ddl, dml, other };
ORVANE_ENUM(SqlStatementClass, (ddl, "ddl"), (dml, "dml"), (other, "other"))

// A safety level with the one sentence (ending in a full stop) the window
// shows beside the statement.
struct SqlSafety {
  SqlSafetyLevel level = SqlSafetyLevel::high_risk;
  std::string reason;

  friend bool operator==(const SqlSafety&, const SqlSafety&) = default;
};

}  // namespace orvane
