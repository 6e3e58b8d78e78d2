// The ordered table of feature migrate steps.
//
// The order is fixed: later steps rely on the tables and columns of earlier
// ones, and stores in the field were migrated in this order. Each subsystem
// adds its step at its own position when it is built; none exists yet:
//
//    1 query_history::migrate
//    2 schema_designs::migrate
//    3 schema_snapshots::migrate
//    4 schema_history::store::migrate
//    5 catalog_snapshots::migrate
//    6 agent_mcp::store::migrate
//    7 agent_mcp::proposals::migrate
//    8 agent_mcp::store::migrate_tier_1
//    9 agent_mcp::masking::store::migrate
//   10 agent_mcp::run_tokens::migrate
//   11 agent_mcp::evidence::migrate
//   12 agent_mcp::rules::migrate
//   13 query_history::migrate_agent_client
//   14 agent_mcp::data_proposals::migrate
//   15 pinned_watches::migrate
//   16 view_as::persona::migrate
//   17 session_recorder::store::migrate
//   18 write_journal::store::migrate
//   19 scheduled_exports::store::migrate
//   20 agent_mcp::firewall::migrate
//   21 repo_bridge::store::migrate
#include "core/profiles/feature_migrations.hpp"

#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/pinned_watches/pinned_watches.hpp"
#include "core/query_history/query_history.hpp"
#include "core/repo_bridge/store.hpp"
#include "core/scheduled_exports/store.hpp"
#include "core/schema_designs/designs.hpp"
#include "core/schema_history/snapshots.hpp"
#include "core/schema_history/store.hpp"
#include "core/session_recorder/recording.hpp"
#include "core/view_as/persona.hpp"
#include "core/write_journal/store.hpp"

namespace orvane::profiles {
namespace {

// One line per step, in order; a step not built yet keeps its place as a
// comment.
constexpr FeatureMigration kFeatureMigrations[] = {
    {"query_history::migrate", &query_history::migrate},
    {"schema_designs::migrate", &schema_designs::migrate},
    {"schema_snapshots::migrate", &schema_snapshots::migrate},
    {"schema_history::store::migrate", &schema_history::store::migrate},
    {"catalog_snapshots::migrate", &catalog_snapshots::migrate},
    //  6 agent_mcp::store::migrate: not built yet
    //  7 agent_mcp::proposals::migrate: not built yet
    //  8 agent_mcp::store::migrate_tier_1: not built yet
    //  9 agent_mcp::masking::store::migrate: not built yet
    // 10 agent_mcp::run_tokens::migrate: not built yet
    // 11 agent_mcp::evidence::migrate: not built yet
    // 12 agent_mcp::rules::migrate: not built yet
    // 13 query_history::migrate_agent_client: not built yet
    // 14 agent_mcp::data_proposals::migrate: not built yet
    {"pinned_watches::migrate", &pinned_watches::migrate},
    {"view_as::persona::migrate", &view_as::persona::migrate},
    {"session_recorder::store::migrate", &session_recorder::store::migrate},
    {"write_journal::store::migrate", &write_journal::store::migrate},
    {"scheduled_exports::store::migrate", &scheduled_exports::store::migrate},
    // 20 agent_mcp::firewall::migrate: not built yet
    {"repo_bridge::store::migrate", &repo_bridge::store::migrate},
};

}  // namespace

std::span<const FeatureMigration> feature_migrations() { return kFeatureMigrations; }

Status<> run_feature_migrations(sqlite::Connection& connection) {
  for (const FeatureMigration& step : feature_migrations()) {
    auto migrated = step.migrate(connection);
    if (!migrated) return migrated;
  }
  return ok();
}

}  // namespace orvane::profiles
