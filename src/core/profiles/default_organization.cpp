// The default workspace and environment of a store that has none.
#include "core/profiles/profile_store.hpp"
#include "core/profiles/uuid.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {

Status<> ProfileStore::ensure_default_organization() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();

  // Any workspace at all, even one the user renamed or recoloured, means the
  // tree is the user's: it is left alone.
  auto count = connection.query_int64("SELECT COUNT(*) FROM workspaces");
  if (!count) return fail(profile_store_unavailable());
  if (*count > 0) return ok();

  auto workspace_id = new_uuid_v4();
  auto environment_id = new_uuid_v4();
  if (!workspace_id || !environment_id) return fail(profile_store_unavailable());

  auto created = [&]() -> sqlite::Status {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(std::move(transaction).error());
    auto workspace = connection.prepare(
        "INSERT INTO workspaces (id, name, color, sort_order) VALUES (?1, 'Local', 'emerald', 0)");
    if (!workspace) return fail(std::move(workspace).error());
    if (auto bound = workspace->bind_all(*workspace_id); !bound) return bound;
    if (auto inserted = workspace->run(); !inserted) return inserted;
    auto environment = connection.prepare(
        "INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) "
        "VALUES (?1, ?2, 'Development', 'development', 'emerald', 0)");
    if (!environment) return fail(std::move(environment).error());
    if (auto bound = environment->bind_all(*environment_id, *workspace_id); !bound) return bound;
    if (auto inserted = environment->run(); !inserted) return inserted;
    return transaction->commit();
  }();
  if (!created) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
