// The MySQL/MariaDB editor session outside a run (see session.hpp), and the
// members of connections::MysqlSqlSession that belong to it.
#include "core/mysql_sql/session.hpp"

#include <algorithm>
#include <chrono>

#include "core/connections/connection_summary.hpp"
#include "core/connections/mysql_open.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/mysql_sql/control.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::mysql_sql {
namespace {

using contracts::SqlTransactionStatus;
using namespace std::chrono_literals;

constexpr auto kProbeLimit = 3s;
constexpr std::string_view kSessionGone = "This database session is no longer available.";

// Statement kinds that leave no transaction behind when they fail in
// autocommit mode.
bool leaves_no_transaction(std::string_view word) {
  static constexpr std::string_view kWords[] = {"DO",     "USE",    "SET",     "WITH",    "SHOW",     "DESC",
                                                "DROP",   "TABLE",  "ALTER",   "SELECT",  "VALUES",   "INSERT",
                                                "UPDATE", "DELETE", "CREATE",  "RENAME",  "REPLACE",  "EXPLAIN",
                                                "DESCRIBE", "TRUNCATE"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

runtime::Task<Status<MysqlDriverError>> run_text(std::shared_ptr<MysqlEditorConnection> connection, std::string sql) {
  auto running = connection->execute_text(std::move(sql));
  co_return co_await std::move(running);
}

SqlTransactionStatus status_now(const std::shared_ptr<connections::EditorConnection>& held,
                                const connections::MysqlExpectedStatus& expected) {
  if (!held) return SqlTransactionStatus::disconnected;
  auto connection = std::dynamic_pointer_cast<MysqlEditorConnection>(held);
  if (!connection) return expected.get();
  if (const std::optional<LastOk> reply = connection->last_ok())
    return (reply->status_flags & kInTransactionFlag) ? SqlTransactionStatus::in_transaction
                                                      : SqlTransactionStatus::idle;
  return expected.get();
}

}  // namespace

std::string first_word(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r' ||
                              text[at] == '\v' || text[at] == '\f'))
    ++at;
  std::string word;
  while (at < text.size() && ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z'))) {
    const char c = text[at++];
    word.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return word;
}

ReplyFlags expect_error_status(connections::MysqlExpectedStatus& expected, const std::optional<LastOk>& reply,
                               std::string_view statement_text) {
  if (reply && (reply->status_flags & (kInTransactionFlag | kAutocommitFlag)) == kAutocommitFlag &&
      leaves_no_transaction(first_word(statement_text)))
    expected.set(SqlTransactionStatus::idle);
  else
    expected.set(SqlTransactionStatus::uncertain);
  if (!reply) return {};
  return {true, reply->status_flags};
}

runtime::Task<bool> reapply_read_only(std::shared_ptr<MysqlEditorConnection> connection) {
  auto first = connection->execute_text("SET SESSION transaction_read_only = ON");
  auto first_done = co_await std::move(first);
  if (first_done.ok()) co_return true;
  auto second = connection->execute_text("SET SESSION tx_read_only = 1");
  auto second_done = co_await std::move(second);
  co_return second_done.ok();
}

runtime::Task<Result<std::shared_ptr<connections::MysqlSqlSession>>> session_over(
    std::string profile_id, std::shared_ptr<MysqlEditorConnection> connection, bool locked,
    std::shared_ptr<MysqlControl> control, std::string engine) {
  if (locked) {
    auto applying = reapply_read_only(connection);
    const bool applied = co_await std::move(applying);
    if (!applied)
      co_return fail(CommandError(CommandErrorCode::connection_locked,
                                  "This connection is locked and Orvane could not make the editor's session "
                                  "read-only."));
  }
  auto reading = connection->query_rows("SELECT @@SESSION.sql_mode");
  auto mode = co_await std::move(reading);
  if (!mode) co_return fail(connections::mysql::map_mysql_error(mode.error(), engine));
  std::string sql_mode;
  if (!mode->empty() && !mode->front().empty() && mode->front().front()) sql_mode = *mode->front().front();
  auto session = std::make_shared<connections::MysqlSqlSession>(std::move(profile_id), connections::new_generation(),
                                                                nullptr, locked);
  session->connection() = std::move(connection);
  session->set_current_sql_mode(std::move(sql_mode));
  session->control = std::move(control);
  co_return session;
}

runtime::Task<Result<connections::EditorSession>> open_editor_session(
    std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile) {
  connections::mysql::MysqlOpenOptions options;
  options.read_only = profile->locked;
  options.database_required = true;
  auto opening = connections::mysql::open_mysql_checked(profile->connection_request(), profile->engine, options);
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened).error());
  auto driver = std::dynamic_pointer_cast<mysql::MariadbConnection>(opened->connection);
  std::shared_ptr<mysql::Client> client = driver ? driver->client() : nullptr;
  if (!client) co_return fail(CommandError(CommandErrorCode::connection_unavailable,
                                           "Orvane could not connect to the server.")
                                  .for_engine(profile->engine));
  // A kill must reach the server this connection landed on: the control
  // connection and the fresh one dial the address it was made to, not the
  // host name again (which may lead to another server).
  const std::string address = client->address();
  // The driver connection stays with the editor's: whatever it holds open for
  // the client (a tunnel) lives as long as the session's connection.
  auto connection = std::make_shared<ClientEditorConnection>(std::move(client),
                                                             profile_control_opener(*profile, address),
                                                             std::move(driver));
  auto making = session_over(std::move(profile_id), std::move(connection), profile->locked,
                             MysqlControl::for_profile(*profile, address), profile->engine);
  auto made = co_await std::move(making);
  if (!made) co_return fail(std::move(made).error());
  co_return connections::EditorSession(std::move(made).value());
}

}  // namespace orvane::mysql_sql

namespace orvane::connections {

runtime::Task<Result<contracts::SqlEditorTransactionSnapshot>> MysqlSqlSession::transaction_state(
    std::string editor_id) {
  contracts::SqlEditorTransactionSnapshot snapshot;
  snapshot.identity = {std::move(editor_id), profile_id(), generation()};
  auto held = connection_lock.try_lock();
  if (!held) co_return fail(editor_running(busy_engine()));
  if (connection() && !std::dynamic_pointer_cast<mysql_sql::MysqlEditorConnection>(connection())) {
    // A driver connection that reports its own status (3 s, like the probe).
    held.reset();
    auto reading = LockedEditorSession::transaction_state(std::move(snapshot.identity.editor_id));
    co_return co_await std::move(reading);
  }
  snapshot.status = mysql_sql::status_now(connection(), *expected_status);
  if (snapshot.status == contracts::SqlTransactionStatus::uncertain) {
    if (auto probing = std::dynamic_pointer_cast<mysql_sql::MysqlEditorConnection>(connection())) {
      mysql_sql::expect_error_status(*expected_status, probing->last_ok(), "DO 0");
      auto probe = mysql_sql::run_text(probing, "DO 0");
      auto answered = co_await runtime::with_time_limit(std::move(probe), mysql_sql::kProbeLimit);
      if (!answered || (!answered->ok() && !mysql_sql::is_server_error(answered->error()))) {
        // Lost, or still in flight: the connection cannot be lent again. The
        // abandoned probe keeps the object until it returns.
        connection().reset();
      }
    }
    snapshot.status = mysql_sql::status_now(connection(), *expected_status);
  }
  snapshot.revision = transaction_revision.load();
  co_return snapshot;
}

runtime::Task<Result<std::string>> MysqlSqlSession::sql_mode() {
  // The mode is the cached value: nothing is sent. A prepare must not wait
  // behind a running statement (it may run for minutes), so a busy
  // connection answers the cached mode at once; the run re-checks its plan's
  // mode against the current one and refuses a plan made under another, or
  // one for a connection discarded meanwhile.
  bool present = true;
  if (auto held = connection_lock.try_lock()) present = connection() != nullptr;
  if (!present)
    co_return fail(CommandError(CommandErrorCode::connection_session_not_found, std::string(mysql_sql::kSessionGone)));
  co_return current_sql_mode().value_or(std::string());
}

runtime::Task<std::vector<std::vector<std::optional<std::string>>>> MysqlSqlSession::catalog_rows(
    std::string sql, std::vector<std::optional<std::string>> params) {
  auto held = co_await connection_lock.lock();
  auto connection_now = std::dynamic_pointer_cast<mysql_sql::MysqlEditorConnection>(connection());
  if (!connection_now) co_return std::vector<std::vector<std::optional<std::string>>>{};
  mysql_sql::expect_error_status(*expected_status, connection_now->last_ok(), sql);
  std::vector<sql_parameters::MysqlParameter> values;
  for (auto& param : params) {
    if (param)
      values.emplace_back(std::move(*param));
    else
      values.emplace_back(sql_parameters::MysqlNull{});
  }
  auto reading = connection_now->prepared_rows(std::move(sql), std::move(values));
  auto rows = co_await std::move(reading);
  if (!rows) co_return std::vector<std::vector<std::optional<std::string>>>{};
  co_return std::move(rows).value();
}

}  // namespace orvane::connections
