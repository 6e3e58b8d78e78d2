// The MySQL/MariaDB editor connection over mysql::Client (see
// editor_connection.hpp).
#include "core/mysql_sql/editor_connection.hpp"

#include <chrono>

namespace orvane::mysql_sql {
namespace {

constexpr std::chrono::milliseconds kPoliteClose{3000};

class ClientControlLink final : public ControlLink {
 public:
  ClientControlLink(std::shared_ptr<mysql::Client> client, std::shared_ptr<void> keep_alive)
      : client_(std::move(client)), keep_alive_(std::move(keep_alive)) {}
  ~ClientControlLink() override { client_->close(); }
  runtime::Task<Status<MysqlDriverError>> execute_text(std::string sql) override {
    auto running = client_->execute(std::move(sql));
    auto done = co_await std::move(running);
    if (!done) co_return fail(std::move(done).error());
    co_return ok();
  }
  runtime::Task<void> close_politely() override {
    auto closing = client_->close_politely(kPoliteClose);
    co_await std::move(closing);
  }
  void drop() override { client_->close(); }

 private:
  std::shared_ptr<mysql::Client> client_;
  std::shared_ptr<void> keep_alive_;
};

mysql::ClientParam client_param(const sql_parameters::MysqlParameter& param) {
  if (const auto* number = std::get_if<std::int64_t>(&param)) return *number;
  if (const auto* text = std::get_if<std::string>(&param)) return *text;
  return mysql::ClientNull{};
}

}  // namespace

std::shared_ptr<ControlLink> control_link(std::shared_ptr<mysql::Client> client, std::shared_ptr<void> keep_alive) {
  return std::make_shared<ClientControlLink>(std::move(client), std::move(keep_alive));
}

runtime::Task<connections::TransactionStatementOutcome> MysqlEditorConnection::run_transaction_statement(
    std::string sql) {
  auto running = execute_text(std::move(sql));
  Status<MysqlDriverError> done = co_await std::move(running);
  using Kind = connections::TransactionStatementOutcome::Kind;
  if (done) co_return connections::TransactionStatementOutcome{Kind::done, {}};
  if (is_server_error(done.error())) co_return connections::TransactionStatementOutcome{Kind::server_error, done.error().server_message};
  co_return connections::TransactionStatementOutcome{Kind::lost, {}};
}

runtime::Task<Result<contracts::SqlTransactionStatus>> MysqlEditorConnection::transaction_status() {
  const std::optional<LastOk> reply = last_ok();
  if (!reply) co_return contracts::SqlTransactionStatus::uncertain;
  co_return (reply->status_flags & kInTransactionFlag) ? contracts::SqlTransactionStatus::in_transaction
                                                       : contracts::SqlTransactionStatus::idle;
}

ClientEditorConnection::ClientEditorConnection(std::shared_ptr<mysql::Client> client, ControlOpener fresh,
                                               std::shared_ptr<void> keep_alive)
    : client_(std::move(client)), fresh_(std::move(fresh)), keep_alive_(std::move(keep_alive)) {
  // A connection just opened has answered its set-up with an OK reply.
  last_ok_ = LastOk{client_->server_status(), 0};
}

ClientEditorConnection::~ClientEditorConnection() { client_->close(); }

std::uint64_t ClientEditorConnection::thread_id() const { return client_->thread_id(); }

void ClientEditorConnection::settle(bool ok) {
  if (ok)
    last_ok_ = LastOk{client_->server_status(), client_->warning_count()};
  else
    last_ok_.reset();
}

runtime::Task<Result<mysql::ResultHead, MysqlDriverError>> ClientEditorConnection::query(std::string sql) {
  last_ok_.reset();
  auto sending = client_->query(std::move(sql));
  co_return co_await std::move(sending);
}

runtime::Task<Result<std::optional<mysql::RowView>, MysqlDriverError>> ClientEditorConnection::next_row() {
  auto reading = client_->next_row();
  co_return co_await std::move(reading);
}

runtime::Task<Result<std::optional<mysql::ResultHead>, MysqlDriverError>> ClientEditorConnection::next_result() {
  auto reading = client_->next_result();
  auto next = co_await std::move(reading);
  if (next && !next->has_value()) settle(true);
  co_return next;
}

runtime::Task<Result<std::vector<mysql::TextRow>, MysqlDriverError>> ClientEditorConnection::query_rows(
    std::string sql) {
  last_ok_.reset();
  auto reading = client_->query_rows(std::move(sql));
  auto rows = co_await std::move(reading);
  settle(rows.ok());
  co_return rows;
}

runtime::Task<Result<std::vector<mysql::TextRow>, MysqlDriverError>> ClientEditorConnection::prepared_rows(
    std::string sql, std::vector<sql_parameters::MysqlParameter> params) {
  last_ok_.reset();
  std::vector<mysql::ClientParam> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(client_param(param));
  auto running = client_->run_prepared(std::move(sql), std::move(values));
  auto ran = co_await std::move(running);
  settle(ran.ok());
  if (!ran) co_return fail(std::move(ran).error());
  co_return std::move(ran->rows);
}

runtime::Task<Status<MysqlDriverError>> ClientEditorConnection::execute_prepared(
    std::string sql, std::vector<sql_parameters::MysqlParameter> params) {
  auto running = prepared_rows(std::move(sql), std::move(params));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(std::move(ran).error());
  co_return ok();
}

runtime::Task<Status<MysqlDriverError>> ClientEditorConnection::execute_text(std::string sql) {
  last_ok_.reset();
  auto running = client_->execute(std::move(sql));
  auto done = co_await std::move(running);
  settle(done.ok());
  if (!done) co_return fail(std::move(done).error());
  co_return ok();
}

void ClientEditorConnection::close() { client_->close(); }

}  // namespace orvane::mysql_sql
