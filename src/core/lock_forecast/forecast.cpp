#include "core/lock_forecast/forecast.hpp"

#include "contracts/engine_capabilities.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::lock_forecast {

std::vector<std::optional<StatementForecast>> statement_forecasts(
    const profiles::SavedProfile& profile, const std::vector<PreparedSqlInternalStatement>& statements) {
  std::vector<std::optional<StatementForecast>> forecasts(statements.size());
  if (profile.engine != "postgresql") return forecasts;
  const contracts::EngineCapabilities* capabilities = contracts::engine_capabilities(profile.engine);
  if (capabilities == nullptr || !capabilities->lock_forecast) return forecasts;
  // The forecasting rules come with the lock-forecast feature; until then a
  // statement has no forecast.
  return forecasts;
}

}  // namespace orvane::lock_forecast
