// The commands of the catalog index, by which the window gets object search:
//   start_postgres_catalog_index   starts an index job on the profile's
//                                  PostgreSQL session and answers its id with
//                                  the index as it stands
//   get_postgres_catalog_snapshot  the index as it stands
//   cancel_postgres_catalog_index  tells a running job to stop
// Each finished phase of a job reaches every window as the event
// "postgres-catalog-index-batch" (core/postgres_catalog/batches.hpp).
//
// Start and snapshot, in order: the store gate -> the saved profile -> the
// engine's catalogIndex capability -> ensure_saved_profile -> (engines other
// than PostgreSQL: their one-pass snapshot) -> the current PostgreSQL
// session -> its catalog runtime.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_handle.hpp"
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/engine_capabilities.hpp"
#include "contracts/postgres_catalog_identity.hpp"
#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/postgres_catalog/batches.hpp"
#include "core/postgres_catalog/index.hpp"
#include "core/postgres_catalog/index_connection.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::CancelPostgresCatalogIndexRequest;
using contracts::PostgresCatalogIndexSnapshot;
using contracts::StartPostgresCatalogIndexResult;

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> read_profile(CommandContext& context,
                                                                                  std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto read = [&stores, profile_id]() -> Result<std::shared_ptr<const profiles::SavedProfile>> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    return std::make_shared<const profiles::SavedProfile>(std::move(*profile));
  };
  co_return co_await offload::blocking(std::move(read));
}

bool has_catalog_index(const profiles::SavedProfile& profile) {
  const auto* capabilities = contracts::engine_capabilities(profile.engine);
  return capabilities != nullptr && capabilities->catalog_index;
}

// The one-pass snapshot of an engine other than PostgreSQL
// (ConnectionManager::engine_catalog_index); none for PostgreSQL.
runtime::Task<Result<std::optional<PostgresCatalogIndexSnapshot>>> engine_catalog_snapshot(
    connections::ConnectionManager& manager, std::shared_ptr<const profiles::SavedProfile> profile) {
  auto reading = manager.engine_catalog_index(profile->id);
  co_return co_await std::move(reading);
}

// What both start and snapshot do before they reach the catalog runtime:
// either the one-pass snapshot of another engine or the PostgreSQL session.
struct Opening {
  std::shared_ptr<const profiles::SavedProfile> profile;
  std::optional<PostgresCatalogIndexSnapshot> one_pass;
  std::shared_ptr<connections::LiveSession> session;
};

runtime::Task<Result<Opening>> open_catalog(CommandContext& context, std::string profile_id) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  Opening opening;
  {
    auto reading = read_profile(context, profile_id);
    auto profile = co_await std::move(reading);
    if (!profile) co_return fail(std::move(profile).error());
    opening.profile = std::move(*profile);
  }
  if (!has_catalog_index(*opening.profile)) co_return fail(unsupported_engine());
  {
    auto ensuring = manager.ensure_saved_profile(opening.profile);
    auto connected = co_await std::move(ensuring);
    if (!connected) co_return fail(std::move(connected).error());
  }
  {
    auto reading = engine_catalog_snapshot(manager, opening.profile);
    auto one_pass = co_await std::move(reading);
    if (!one_pass) co_return fail(std::move(one_pass).error());
    if (*one_pass) {
      opening.one_pass = std::move(*one_pass);
      co_return opening;
    }
  }
  auto finding = manager.current_postgres_session(profile_id);
  auto session = co_await std::move(finding);
  if (!session) co_return fail(std::move(session).error());
  opening.session = std::move(*session);
  co_return opening;
}

// Sends each batch to every window; nothing once the application is gone.
postgres_catalog::BatchSink window_sink(CommandContext& context) {
  std::weak_ptr<app::AppHandle> weak = context.app.weak_from_this();
  return [weak](const contracts::PostgresCatalogIndexBatchEvent& event) {
    auto app = weak.lock();
    if (!app) return;
    app->emit(contracts::postgres_catalog_index_batch_event, json::to_value(event));
  };
}

runtime::Task<Result<StartPostgresCatalogIndexResult>> start_postgres_catalog_index(CommandContext& context,
                                                                                    std::string profile_id,
                                                                                    bool show_system_objects,
                                                                                    bool refresh) {
  auto opening_task = open_catalog(context, profile_id);
  auto opening = co_await std::move(opening_task);
  if (!opening) co_return fail(std::move(opening).error());
  StartPostgresCatalogIndexResult result;
  if (opening->one_pass) {
    result.snapshot = std::move(*opening->one_pass);
    co_return result;
  }
  const auto session = opening->session;
  const auto runtime = session->catalog_runtime();
  auto on_batch = postgres_catalog::make_batch_emitter(runtime->state(), session->profile_id(), session->generation(),
                                                       window_sink(context));
  auto connection = postgres_catalog::catalog_index_connection(*opening->profile, *session);
  auto starting = runtime->start_index(connections::catalog_read_connection(session), std::move(connection),
                                       std::move(on_batch), refresh, show_system_objects);
  auto started = co_await std::move(starting);
  if (!started) co_return fail(metadata_failed());
  result.job_id = std::move(*started);
  auto reading = runtime->snapshot(show_system_objects);
  result.snapshot = co_await std::move(reading);
  co_return result;
}

runtime::Task<Result<PostgresCatalogIndexSnapshot>> get_postgres_catalog_snapshot(CommandContext& context,
                                                                                 std::string profile_id,
                                                                                 bool show_system_objects) {
  auto opening_task = open_catalog(context, profile_id);
  auto opening = co_await std::move(opening_task);
  if (!opening) co_return fail(std::move(opening).error());
  if (opening->one_pass) co_return std::move(*opening->one_pass);
  const auto runtime = opening->session->catalog_runtime();
  auto reading = runtime->snapshot(show_system_objects);
  co_return co_await std::move(reading);
}

runtime::Task<Result<bool>> cancel_postgres_catalog_index(CommandContext& context,
                                                          CancelPostgresCatalogIndexRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  std::shared_ptr<const profiles::SavedProfile> profile;
  {
    auto reading = read_profile(context, request.profile_id);
    auto read = co_await std::move(reading);
    if (!read) co_return fail(std::move(read).error());
    profile = std::move(*read);
  }
  if (!has_catalog_index(*profile)) co_return fail(unsupported_engine());
  {
    // Those engines have no index jobs.
    auto finding = manager.engine_session(request.profile_id);
    auto other = co_await std::move(finding);
    if (other) co_return false;
    auto finding_duckdb = manager.duckdb_session(request.profile_id);
    auto duckdb = co_await std::move(finding_duckdb);
    if (duckdb) co_return false;
  }
  auto finding = manager.current_postgres_session(request.profile_id);
  auto session = co_await std::move(finding);
  if (!session) co_return fail(std::move(session).error());
  auto cancelling = (*session)->catalog_runtime()->cancel(request.job_id);
  co_return co_await std::move(cancelling);
}

}  // namespace

void register_catalog_index_commands(Registry& table) {
  table.async("start_postgres_catalog_index", metadata_failed(), start_postgres_catalog_index,
              Arg<std::string>{"profileId"}, Arg<bool>{"showSystemObjects"}, Arg<bool>{"refresh"});
  table.async("get_postgres_catalog_snapshot", metadata_failed(), get_postgres_catalog_snapshot,
              Arg<std::string>{"profileId"}, Arg<bool>{"showSystemObjects"});
  table.async("cancel_postgres_catalog_index", metadata_failed(), cancel_postgres_catalog_index,
              Arg<CancelPostgresCatalogIndexRequest>{"request"});
}

}  // namespace orvane::commands
