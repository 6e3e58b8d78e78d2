// Lock forecasts of a prepared plan: for each statement, which locks it is
// expected to take on the server, shown beside the statement before the run.
//
// Only PostgreSQL profiles whose engine allows lock forecasts get one. The
// forecast itself is not built yet: every statement answers none for now,
// and the window shows no forecast.
#pragma once

#include <optional>
#include <vector>

#include "core/json/types.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::profiles {
struct SavedProfile;
}

namespace orvane::lock_forecast {

// One statement's forecast, written as the window reads it.
struct StatementForecast {
  json::Value record;
};

// One entry per statement, in order; all none unless the profile's engine is
// "postgresql" and its capability entry allows lock forecasts.
std::vector<std::optional<StatementForecast>> statement_forecasts(
    const profiles::SavedProfile& profile, const std::vector<PreparedSqlInternalStatement>& statements);

}  // namespace orvane::lock_forecast
