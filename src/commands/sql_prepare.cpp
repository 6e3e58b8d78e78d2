// prepare_sql: an editor's text becomes a single-use plan that start_sql_query
// runs later. The command holds the editor's lifecycle guard for the profile
// (so a shutdown waits for it, and a new one is refused once shutdown is
// reserved) while the local store gives the saved profile and the connection
// manager prepares and keeps the plan (core/connections/sql_prepare.cpp).
#include <memory>
#include <string>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/sql_prepare.hpp"
#include "contracts/sql_run.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sql_prepare.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

CommandError prepare_fault() {
  return {CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement."};
}

runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> read_profile(CommandContext& context,
                                                                                  std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  // get() refuses a store whose integrity check failed and waits for one
  // that is still opening.
  auto read = [&stores, profile_id]() -> Result<std::shared_ptr<const profiles::SavedProfile>> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    return std::make_shared<const profiles::SavedProfile>(std::move(*profile));
  };
  co_return co_await offload::blocking(std::move(read));
}

runtime::Task<Result<contracts::PreparedSqlPlan>> prepare_sql(CommandContext& context,
                                                              contracts::PrepareSqlRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto entering = manager.lock_editor_lifecycle(request.profile_id);
  auto guard = co_await std::move(entering);
  if (!guard) co_return fail(std::move(guard).error());
  auto reading = read_profile(context, request.profile_id);
  auto profile = co_await std::move(reading);
  if (!profile) co_return fail(std::move(profile).error());
  auto preparing = connections::prepare_sql(manager, std::move(*profile), std::move(request),
                                            connections::parameter_type_limit());
  co_return co_await std::move(preparing);
}

}  // namespace

void register_sql_prepare_commands(Registry& table) {
  table.async("prepare_sql", prepare_fault(), prepare_sql, Arg<contracts::PrepareSqlRequest>{"request"});
}

}  // namespace orvane::commands
