#include "core/connections/catalog_read_limit.hpp"

#include <algorithm>

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/live_session.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::connections {

namespace {

// The probe's own task: owns the client while it waits.
runtime::Task<bool> probe(std::shared_ptr<PostgresClient> client) {
  std::string probe_text = "SELECT 1";
  auto answer = co_await client->simple_batch(std::move(probe_text));
  // An error answer (the cancel may land on the probe itself) still means
  // the abandoned query has drained; only a closed connection does not.
  (void)answer;
  co_return !client->is_closed();
}

}  // namespace

std::chrono::steady_clock::duration catalog_time_limit(std::uint32_t multiplier) {
  const std::uint32_t factor = multiplier == 0 ? 1 : std::min<std::uint32_t>(multiplier, 4);
  return std::chrono::seconds(15) * factor;
}

std::chrono::steady_clock::duration catalog_time_limit() {
  return catalog_time_limit(connection_settings::timeout_multiplier());
}

CatalogReadConnection catalog_read_connection(const std::shared_ptr<LiveSession>& session) {
  CatalogReadConnection connection;
  connection.client = session->client();
  connection.cancel = session->cancel();
  std::weak_ptr<LiveSession> weak = session;
  connection.close = [weak] {
    if (auto held = weak.lock()) held->release();
  };
  return connection;
}

runtime::Task<bool> settle_abandoned_read(CatalogReadConnection connection) {
  if (connection.client->is_closed()) co_return false;
  if (connection.cancel) {
    auto sent = connection.cancel->cancel();
    (void)co_await std::move(sent);
  }
  auto limited = runtime::with_time_limit(probe(connection.client), connection.drain_limit);
  const std::optional<bool> drained = co_await std::move(limited);
  if (drained && *drained) co_return true;
  if (connection.close) connection.close();
  co_return false;
}

}  // namespace orvane::connections
