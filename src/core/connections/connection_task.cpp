// ConnectionTask::spawn: the driver task of a new PostgreSQL connection and
// the notice buffer it fills (see postgres_client.hpp). The driver itself
// lives in the wire client (core/postgres_wire/client.cpp).
#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"

namespace orvane::connections {

ConnectionTask ConnectionTask::spawn(postgres_wire::ConnectionHalf half, TunnelHold tunnel) {
  auto notices = std::make_shared<sql_run_feedback::PostgresNotices>();
  auto abort = postgres_wire::spawn_postgres_driver(std::move(half), notices);
  ConnectionTask task(std::move(abort));
  task.tunnel_ = std::move(tunnel);
  task.notices_ = std::move(notices);
  return task;
}

}  // namespace orvane::connections
