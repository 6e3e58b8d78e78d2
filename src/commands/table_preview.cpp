// The table grid's reads, for every engine (the names carry "postgres" for
// history only):
//
//   preview_postgres_table(profileId, schemaName, tableName, offset,
//       searchQuery, sort?, sorts?, pageSize?, keylessSorted?) -> PostgresTablePreview
//   count_table_rows(profileId, schemaName, tableName, searchQuery) -> TableRowCount
//
// Both pass the local-store gate, read the saved profile, make sure it is
// connected (connecting it when needed) and then ask the connection manager,
// which picks the engine of the profile's live session.
#include <memory>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/table_preview.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::PostgresPreviewSort;
using contracts::PostgresTablePreview;

// The store gate and the saved profile, on the blocking pool (the store's
// calls block).
runtime::Task<Result<profiles::SavedProfile>> read_profile(profiles::ProfileStoreState& stores,
                                                           const std::string& profile_id) {
  co_return co_await offload::blocking([&stores, &profile_id]() -> Result<profiles::SavedProfile> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return (*store)->get_profile(profile_id);
  });
}

// The prelude of both commands: gate, profile, connect or reuse.
runtime::Task<Status<>> connect_profile(CommandContext& context, const std::string& profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto profile = co_await read_profile(stores, profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  auto shared = std::make_shared<const profiles::SavedProfile>(std::move(profile).value());
  auto connected = co_await manager.ensure_saved_profile(std::move(shared));
  if (!connected) co_return fail(std::move(connected).error());
  co_return ok();
}

runtime::Task<Result<PostgresTablePreview>> preview_postgres_table(
    CommandContext& context, std::string profile_id, std::string schema_name, std::string table_name,
    std::uint32_t offset, std::string search_query, std::optional<PostgresPreviewSort> sort,
    std::optional<std::vector<PostgresPreviewSort>> sorts, std::optional<std::uint32_t> page_size,
    std::optional<bool> keyless_sorted) {
  auto connected = co_await connect_profile(context, profile_id);
  if (!connected) co_return fail(std::move(connected).error());
  connections::TablePreviewRequest request;
  request.profile_id = std::move(profile_id);
  request.schema_name = std::move(schema_name);
  request.table_name = std::move(table_name);
  request.filter_text = std::move(search_query);
  request.sorts = contracts::resolve_preview_sorts(sort, sorts);
  request.offset = offset;
  request.page_size = page_size.value_or(connections::kDefaultPreviewPageSize);
  request.keyless_sorted = keyless_sorted;
  auto& manager = context.app.state<connections::ConnectionManager>();
  co_return co_await manager.preview_table_page(std::move(request));
}

runtime::Task<Result<connections::TableRowCount>> count_table_rows(CommandContext& context, std::string profile_id,
                                                                   std::string schema_name, std::string table_name,
                                                                   std::string search_query) {
  auto connected = co_await connect_profile(context, profile_id);
  if (!connected) co_return fail(std::move(connected).error());
  auto& manager = context.app.state<connections::ConnectionManager>();
  co_return co_await manager.count_table_rows(std::move(profile_id), std::move(schema_name), std::move(table_name),
                                              std::move(search_query));
}

}  // namespace

void register_table_preview_commands(Registry& table) {
  table.async("preview_postgres_table", profile_store_unavailable(), preview_postgres_table,
              Arg<std::string>{"profileId"}, Arg<std::string>{"schemaName"}, Arg<std::string>{"tableName"},
              Arg<std::uint32_t>{"offset"}, Arg<std::string>{"searchQuery"}, Opt<PostgresPreviewSort>{"sort"},
              Opt<std::vector<PostgresPreviewSort>>{"sorts"}, Opt<std::uint32_t>{"pageSize"},
              Opt<bool>{"keylessSorted"});
  table.async("count_table_rows", profile_store_unavailable(), count_table_rows, Arg<std::string>{"profileId"},
              Arg<std::string>{"schemaName"}, Arg<std::string>{"tableName"}, Arg<std::string>{"searchQuery"});
}

}  // namespace orvane::commands
