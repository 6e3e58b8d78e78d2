// The feature subsystems' own migrate steps, run after the core migrations
// in one fixed order.
#pragma once

#include <span>
#include <string_view>

#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::profiles {

struct FeatureMigration {
  // The step's qualified name, for tests and diagnostics.
  std::string_view name;
  // Brings the feature's tables up to date with its own tests and records
  // its own versions; its error ends the open unchanged.
  Status<> (*migrate)(sqlite::Connection& connection);
};

// The steps in the order they run.
std::span<const FeatureMigration> feature_migrations();

// Runs them in order; the first failure ends the run with that step's error.
Status<> run_feature_migrations(sqlite::Connection& connection);

}  // namespace orvane::profiles
