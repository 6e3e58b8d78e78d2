// The SQL Server check that a parameterised statement keeps its transactions
// balanced. Such a statement runs through sp_executesql, which fails (error
// 266) when it ends with more or fewer open transactions than it began with.
// A small T-SQL reader follows straight-line code and single-level TRY/CATCH
// blocks; what it cannot follow is reported as a problem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::sql_parameters {

// The explanation for the first statement with placeholders whose
// transactions may not balance; nothing when every such statement passes.
// Statements without placeholders are not read.
std::optional<std::string> sqlserver_parameter_problem(const std::vector<PreparedSqlInternalStatement>& statements);

namespace transactions {

// The problem sentence for one statement's text, or nothing.
std::optional<std::string> reason(std::string_view statement);

}  // namespace transactions
}  // namespace orvane::sql_parameters
