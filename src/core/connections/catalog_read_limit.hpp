// The time limit of a whole-catalog read on a PostgreSQL connection (object
// tree, editor schema list, catalog index), and what happens to the
// connection when a read overruns it.
//
// A read that overruns is abandoned; on its own that would leave the server
// running it and every later request on the connection queued behind it.
// So the connection is settled before anyone else uses it:
//
//   RUNNING --limit passes--> ABANDONED [with_catalog_time_limit]
//   ABANDONED --CancelRequest sent, probe answered in time--> USABLE
//   ABANDONED --no cancel handle / probe not answered in time--> CLOSED
//                                                  [settle_abandoned_read]
//
// The probe is a trivial query queued behind the abandoned one: its answer
// comes only after the abandoned query has reached ReadyForQuery. A closed
// connection is never lent again (a closed client marks its live session
// lost, and lookups evict lost sessions).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/connections/postgres_cancel.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

class LiveSession;

// 15 s when the multiplier is 0, else 15 s times min(multiplier, 4).
std::chrono::steady_clock::duration catalog_time_limit(std::uint32_t multiplier);
// The same for the process-wide multiplier, read now.
std::chrono::steady_clock::duration catalog_time_limit();

// How long an abandoned read may take to drain after the cancel request.
inline constexpr std::chrono::steady_clock::duration kCatalogDrainLimit = std::chrono::seconds(5);

// The connection a bounded catalog read runs on.
struct CatalogReadConnection {
  std::shared_ptr<PostgresClient> client;
  // The connection's cancel handle; none (an SSH tunnel) sends no cancel.
  std::optional<PostgresCancel> cancel;
  // Ends the connection for good.
  std::function<void()> close;
  std::chrono::steady_clock::duration drain_limit = kCatalogDrainLimit;
};

// The session's own client and cancel handle; closing releases the session.
CatalogReadConnection catalog_read_connection(const std::shared_ptr<LiveSession>& session);

// After a read on `connection` was abandoned: sends the cancel request, then
// waits at most the drain limit for a probe queued behind the abandoned
// query. Closes the connection when there is no cancel handle and the probe
// does not come back in time, or when the probe's answer finds the
// connection closed. Whether the connection is still usable. Never fails.
runtime::Task<bool> settle_abandoned_read(CatalogReadConnection connection);

// Runs `read` (which must own what it uses) under `limit`. The read's value,
// or none when the limit passed first: the read was then told to stop and
// the connection was settled (see above) before this returns.
template <class T>
runtime::Task<std::optional<T>> with_catalog_time_limit(CatalogReadConnection connection, runtime::Task<T> read,
                                                        std::chrono::steady_clock::duration limit) {
  auto limited = runtime::with_time_limit_cancelling(std::move(read), limit);
  std::optional<T> value = co_await std::move(limited);
  if (value) co_return value;
  auto settled = settle_abandoned_read(std::move(connection));
  co_await std::move(settled);
  co_return std::nullopt;
}

}  // namespace orvane::connections
