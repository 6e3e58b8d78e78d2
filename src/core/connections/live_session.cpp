// LiveSession construction, the closed test, settings and release (see
// live_session.hpp). Cancel and the transaction read are in
// core/server_transactions.
#include "core/connections/live_session.hpp"

#include <fmt/format.h>

#include <array>

#include "core/postgres_catalog/index.hpp"
#include "core/profiles/uuid.hpp"

namespace orvane::connections {

std::string new_generation() { return profiles::new_tag_uuid_v4(); }

ConnectionTask::ConnectionTask(ConnectionTask&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  abort_ = std::exchange(other.abort_, nullptr);
  tunnel_ = std::move(other.tunnel_);
  notices_ = std::move(other.notices_);
}

ConnectionTask& ConnectionTask::operator=(ConnectionTask&& other) noexcept {
  if (this == &other) return *this;
  abort();
  tunnel_.reset();
  notices_.reset();
  std::function<void()> taken;
  TunnelHold tunnel;
  std::shared_ptr<sql_run_feedback::PostgresNotices> notices;
  {
    std::lock_guard lock(other.mutex_);
    taken = std::exchange(other.abort_, nullptr);
    tunnel = std::move(other.tunnel_);
    notices = std::move(other.notices_);
  }
  std::lock_guard lock(mutex_);
  abort_ = std::move(taken);
  tunnel_ = std::move(tunnel);
  notices_ = std::move(notices);
  return *this;
}

void ConnectionTask::abort() {
  std::function<void()> abort;
  {
    std::lock_guard lock(mutex_);
    abort = std::exchange(abort_, nullptr);
  }
  if (abort) abort();
}

std::shared_ptr<LiveSession> PreparedPostgresConnection::into_live_session(std::string profile_id) && {
  return std::make_shared<LiveSession>(std::move(profile_id), new_generation(), std::move(*this));
}

void AppliedSetting::sent(std::string_view sent_statement, std::string_view default_statement, bool in_transaction) {
  if (sent_statement == default_statement)
    sql.reset();
  else
    sql = std::string(sent_statement);
  sent_in_transaction = in_transaction;
}

std::string statement_timeout_statement(std::chrono::nanoseconds timeout) {
  constexpr std::int64_t kMax = 2147483647;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  const std::int64_t clamped = milliseconds < 1 ? 1 : (milliseconds > kMax ? kMax : milliseconds);
  return fmt::format("SET statement_timeout = {}", clamped);
}

LiveSession::LiveSession(std::string profile_id, std::string generation, PreparedPostgresConnection connection)
    : profile_id_(std::move(profile_id)),
      generation_(std::move(generation)),
      backend_start_(std::move(connection.backend_start)),
      backend_pid_(connection.backend_pid),
      client_(std::move(connection.client)),
      summary_(std::move(connection.summary)),
      task_(std::move(connection.task)),
      cancel_(std::move(connection.cancel)),
      // Catalog index: a new, empty index for every registered session.
      catalog_runtime_(std::make_shared<postgres_catalog::PostgresCatalogRuntime>(profile_id_, generation_)) {}

void LiveSession::set_side_connection(PreparedPostgresConnection side_connection) {
  side_connection_ = std::make_unique<PreparedPostgresConnection>(std::move(side_connection));
}

bool LiveSession::is_closed() const {
  if (!client_ || client_->is_closed()) return true;
  return side_connection_ && (!side_connection_->client || side_connection_->client->is_closed());
}

runtime::Task<void> LiveSession::send_setting(GuardedSetting& record, std::optional<std::string> statement,
                                             std::string default_statement, bool in_transaction) {
  std::optional<std::string> to_send;
  {
    std::lock_guard lock(record.mutex);
    const AppliedSetting& applied = record.setting;
    const bool repeat = applied.sent_in_transaction && !in_transaction;
    if (!applied.sql) {
      if (statement)
        to_send = statement;
      else if (repeat)
        to_send = default_statement;
    } else if (!statement) {
      to_send = default_statement;
    } else if (*statement == *applied.sql) {
      if (repeat) to_send = statement;
    } else {
      to_send = statement;
    }
  }
  if (!to_send) co_return;
  Status<> sent = co_await client_->simple_batch(*to_send);
  if (!sent) co_return;  // the next call tries again
  std::lock_guard lock(record.mutex);
  record.setting.sent(*to_send, default_statement, in_transaction);
}

void LiveSession::note_statement_transaction_status(ServerTransactionStatus status) {
  const ServerTransactionStatus before = last_server_status_.exchange(status);
  if (before != status) transaction_revision.fetch_add(1);
}

void LiveSession::note_control_transaction_status(contracts::SqlTransactionStatus status) {
  switch (status) {
    case contracts::SqlTransactionStatus::idle:
      last_server_status_.store(ServerTransactionStatus::idle);
      break;
    case contracts::SqlTransactionStatus::in_transaction:
      last_server_status_.store(ServerTransactionStatus::in_transaction);
      break;
    case contracts::SqlTransactionStatus::failed_transaction:
      last_server_status_.store(ServerTransactionStatus::failed);
      break;
    case contracts::SqlTransactionStatus::uncertain:
    case contracts::SqlTransactionStatus::disconnected:
      break;
  }
}

void LiveSession::release() {
  // The side connection closes with the last holder of the session.
  task_.abort();
}

}  // namespace orvane::connections

namespace orvane::connections {

runtime::Task<Result<std::vector<PostgresType>>> PostgresClient::parameter_types(std::string) {
  co_return fail(CommandError(CommandErrorCode::sql_execution_failed,
                              "This connection cannot report the types of statement parameters."));
}

// --- Table reads and grid edits ---
runtime::Task<LiveSession::ExclusiveUse> LiveSession::lock_exclusive() {
  auto first = co_await exclusive_first.lock();
  auto second = co_await exclusive_second.lock();
  auto third = co_await exclusive_third.lock();
  co_return ExclusiveUse(std::move(first), std::move(second), std::move(third));
}

}  // namespace orvane::connections
