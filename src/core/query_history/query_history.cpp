// The query history of editor runs (see query_history.hpp).
#include "core/query_history/query_history.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/connections/blocking.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::query_history {

using contracts::SqlTransactionStatus;

namespace {

bool is_open(SqlTransactionStatus status) {
  return status == SqlTransactionStatus::in_transaction || status == SqlTransactionStatus::failed_transaction;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::optional<TransactionControl> transaction_control(std::string_view sql) {
  std::vector<std::string> words;
  std::string_view rest = sql;
  while (words.size() < 3) {
    const std::string_view trimmed = text::trim_unicode_space(rest);
    // trim_unicode_space trims both ends; only the leading part matters.
    rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
    if (rest.empty() || trimmed.empty()) break;
    if (rest.starts_with("--") || rest.starts_with("#")) {
      const auto newline = rest.find('\n');
      rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      continue;
    }
    if (rest.starts_with("/*")) {
      const auto close = rest.find("*/", 2);
      rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 2);
      continue;
    }
    std::size_t length = 0;
    while (length < rest.size() && is_word_byte(rest[length])) ++length;
    if (length == 0) break;
    std::string word;
    for (std::size_t i = 0; i < length; ++i) word.push_back(upper(rest[i]));
    words.push_back(std::move(word));
    rest = rest.substr(length);
  }
  if (words.empty()) return std::nullopt;
  const std::string& first = words[0];
  const std::string second = words.size() > 1 ? words[1] : std::string();
  if (first == "BEGIN") return TransactionControl::begin;
  if (first == "START") {
    if (second == "TRANSACTION") return TransactionControl::begin;
    return std::nullopt;
  }
  if (first == "COMMIT" || first == "END") {
    if (second == "PREPARED") return std::nullopt;
    return TransactionControl::commit;
  }
  if (first == "ROLLBACK" || first == "ABORT") {
    if (second == "PREPARED") return std::nullopt;
    if (std::find(words.begin(), words.end(), "TO") != words.end()) return std::nullopt;
    return TransactionControl::rollback;
  }
  return std::nullopt;
}

TransactionEffect run_transaction_effect(SqlTransactionStatus before,
                                         const std::optional<std::vector<std::optional<TransactionControl>>>& controls,
                                         bool completed, SqlTransactionStatus after) {
  TransactionEffect effect;
  if (!controls.has_value()) {
    if (is_open(after)) return {TransactionOutcome::open, EarlierOutcome::not_ended, after};
    if (after == SqlTransactionStatus::uncertain) {
      return {TransactionOutcome::none, EarlierOutcome::not_ended, SqlTransactionStatus::uncertain};
    }
    return {TransactionOutcome::none, is_open(before) ? EarlierOutcome::ended : EarlierOutcome::not_ended, after};
  }

  // The current transaction: open or not, and its status while open.
  bool open_now = is_open(before);
  SqlTransactionStatus current = open_now ? before : SqlTransactionStatus::idle;
  bool carried = is_open(before);
  bool work = false;
  bool rolled_back = false;
  EarlierOutcome earlier = EarlierOutcome::not_ended;

  // The current transaction ends; `undone` says whether its work is lost.
  auto end_transaction = [&](bool undone) {
    if (carried) earlier = undone ? EarlierOutcome::rolled_back : EarlierOutcome::committed;
    if (undone && work) rolled_back = true;
    work = false;
    carried = false;
    open_now = false;
  };

  for (const std::optional<TransactionControl>& control : *controls) {
    if (!control.has_value()) {
      if (open_now) work = true;
      continue;
    }
    switch (*control) {
      case TransactionControl::begin:
        if (!open_now) {
          open_now = true;
          current = SqlTransactionStatus::in_transaction;
        }
        break;
      case TransactionControl::commit:
        if (open_now) end_transaction(current == SqlTransactionStatus::failed_transaction);
        break;
      case TransactionControl::rollback:
        if (open_now) end_transaction(true);
        break;
    }
  }

  if ((after == SqlTransactionStatus::idle || after == SqlTransactionStatus::disconnected) && open_now) {
    end_transaction(!completed || after == SqlTransactionStatus::disconnected);
  }

  SqlTransactionStatus status_after = after;
  if (after == SqlTransactionStatus::uncertain) status_after = open_now ? current : SqlTransactionStatus::uncertain;

  effect.status_after = status_after;
  effect.earlier = earlier;
  if (is_open(status_after)) {
    effect.outcome = TransactionOutcome::open;
  } else if (rolled_back) {
    effect.outcome = TransactionOutcome::rolled_back;
  } else {
    effect.outcome = TransactionOutcome::none;
  }
  return effect;
}

QueryHistorySummary QueryHistorySummary::from_statements(const std::vector<contracts::SqlStatementResult>& statements) {
  QueryHistorySummary summary;
  unsigned __int128 total = 0;
  bool any = false;
  for (const contracts::SqlStatementResult& statement : statements) {
    switch (statement.status) {
      case contracts::SqlStatementStatus::completed: ++summary.completed; break;
      case contracts::SqlStatementStatus::failed: ++summary.failed; break;
      case contracts::SqlStatementStatus::skipped: ++summary.skipped; break;
    }
    if (statement.columns.empty() && statement.rows_affected.has_value()) {
      total += *statement.rows_affected;
      any = true;
    }
  }
  if (any) {
    std::string digits;
    do {
      digits.push_back(static_cast<char>('0' + static_cast<int>(total % 10)));
      total /= 10;
    } while (total != 0);
    std::reverse(digits.begin(), digits.end());
    summary.rows_affected = std::move(digits);
  }
  return summary;
}

std::string bounded_sql(std::string_view sql, sql_secrets::SecretDialect dialect) {
  const std::string_view trimmed = text::trim_unicode_space(sql);
  if (trimmed.empty()) return {};
  std::size_t head_length = std::min(trimmed.size(), kRedactionInputBytes);
  // Back to a character boundary: never inside a UTF-8 continuation byte.
  while (head_length < trimmed.size() && head_length > 0 &&
         (static_cast<unsigned char>(trimmed[head_length]) & 0xC0U) == 0x80U) {
    --head_length;
  }
  const std::string_view head = trimmed.substr(0, head_length);
  const std::string_view tail = trimmed.substr(head_length);
  const bool tail_mentions = !tail.empty() && sql_secrets::text_mentions_password(tail);
  const std::optional<std::string> redacted = sql_secrets::redact_nested(head, dialect, 0, tail_mentions);
  const std::string_view result = text::trim_unicode_space(redacted ? std::string_view(*redacted) : head);
  const std::string valid = text::is_valid_utf8(result) ? std::string(result) : text::to_utf8_lossy(result);
  return std::string(text::prefix_code_points(valid, kStoredSqlCharacters));
}

namespace {

constexpr std::string_view kCreate = R"sql(
CREATE TABLE IF NOT EXISTS query_run_history (
  job_id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  editor_id TEXT NOT NULL,
  generation TEXT NOT NULL,
  started_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  finished_at TEXT,
  status TEXT NOT NULL CHECK(status IN ('unconfirmed','completed','failed','cancelled')),
  statement_count INTEGER NOT NULL,
  completed INTEGER NOT NULL DEFAULT 0,
  failed INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0,
  elapsed_ms INTEGER,
  rows_affected TEXT
);
CREATE INDEX IF NOT EXISTS query_run_history_started ON query_run_history(started_at);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (13);
)sql";

Result<bool> column_exists(sqlite::Connection& connection, std::string_view column) {
  auto statement =
      connection.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info('query_run_history') WHERE name = ?1)");
  if (!statement || !statement->bind(1, column)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  return statement->column_int64(0) != 0;
}

Status<> add_column(sqlite::Connection& connection, std::string_view column, std::string_view alter,
                    int version) {
  auto present = column_exists(connection, column);
  if (!present) return fail(std::move(present).error());
  if (*present) return ok();
  if (!connection.exec(alter)) return fail(profile_store_unavailable());
  if (!connection.exec(fmt::format("INSERT OR IGNORE INTO schema_migrations(version) VALUES ({});", version))) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Status<> prune(sqlite::Connection& connection) {
  auto expired = prune_expired(connection, history_privacy(connection).query_history_retention_days);
  if (!expired) return expired;
  return prune_past_cap(connection);
}

// Runs one statement with its values bound; store error on any failure.
template <class... Values>
Status<> run(sqlite::Connection& connection, std::string_view sql, const Values&... values) {
  auto statement = connection.prepare(sql);
  if (!statement) return fail(profile_store_unavailable());
  if (!statement->bind_all(values...)) return fail(profile_store_unavailable());
  if (!statement->run()) return fail(profile_store_unavailable());
  return ok();
}

std::optional<std::string> outcome_text(TransactionOutcome outcome) {
  switch (outcome) {
    case TransactionOutcome::open: return std::string("open");
    case TransactionOutcome::rolled_back: return std::string("rolled_back");
    case TransactionOutcome::none: break;
  }
  return std::nullopt;
}

std::int64_t capped(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

sql_secrets::SecretDialect profile_dialect(sqlite::Connection& connection, const std::string& profile_id,
                                           bool& failed) {
  failed = false;
  auto statement = connection.prepare("SELECT engine FROM connection_profiles WHERE id = ?1");
  if (!statement || !statement->bind(1, profile_id)) {
    failed = true;
    return sql_secrets::SecretDialect::postgresql;
  }
  auto row = statement->step();
  if (!row) {
    failed = true;
    return sql_secrets::SecretDialect::postgresql;
  }
  if (!*row) return sql_secrets::SecretDialect::postgresql;
  return sql_secrets::secret_dialect(statement->column_text_view(0));
}

}  // namespace

Status<> prune_past_cap(sqlite::Connection& connection) {
  return run(connection,
             "DELETE FROM query_run_history WHERE job_id IN (SELECT job_id FROM query_run_history "
             "ORDER BY started_at DESC, rowid DESC LIMIT -1 OFFSET 500)");
}

Status<> prune_expired(sqlite::Connection& connection, std::uint32_t days) {
  if (days == 0) return ok();
  return run(connection,
             "DELETE FROM query_run_history WHERE started_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1)",
             fmt::format("-{} days", days));
}

contracts::settings::PrivacySettings history_privacy(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT payload_json FROM application_settings WHERE id = 1");
  if (!statement) return {};
  auto row = statement->step();
  if (!row || !*row || statement->column_type(0) != sqlite::ColumnType::text) return {};
  auto parsed = json::parse(statement->column_text_view(0), json::RepeatedKeys::last_wins);
  if (!parsed) return {};
  return contracts::settings::OrvaneSettings::from_value(*parsed).privacy;
}

Status<> migrate(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (!connection.exec(kCreate)) return fail(profile_store_unavailable());
  if (auto added = add_column(connection, "sql_text", "ALTER TABLE query_run_history ADD COLUMN sql_text TEXT;", 14);
      !added) {
    return added;
  }
  if (auto added = add_column(connection, "transaction_outcome",
                              "ALTER TABLE query_run_history ADD COLUMN transaction_outcome TEXT;", 18);
      !added) {
    return added;
  }
  // Every stored text went through redaction when it was written: this
  // table is new with this version, so there are no rows of older rules.
  if (auto pruned = prune(connection); !pruned) return pruned;
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Status<> record_query_start(sqlite::Connection& connection, profiles::HistoryWrites& writes, const RunStart& start) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  const contracts::settings::PrivacySettings privacy = history_privacy(connection);
  if (privacy.query_history) {
    bool failed = false;
    const sql_secrets::SecretDialect dialect = profile_dialect(connection, start.profile_id, failed);
    if (failed) return fail(profile_store_unavailable());
    auto inserted = run(connection,
                        "INSERT INTO query_run_history(job_id, profile_id, editor_id, generation, status, "
                        "statement_count, sql_text) VALUES (?1,?2,?3,?4,'unconfirmed',?5,?6)",
                        start.job_id, start.profile_id, start.editor_id, start.generation,
                        capped(start.statement_count), bounded_sql(start.sql, dialect));
    if (!inserted) return inserted;
  }
  if (auto expired = prune_expired(connection, privacy.query_history_retention_days); !expired) return expired;
  const bool prune_now = writes.since_prune.load() >= kWritesBetweenPrunes;
  if (prune_now) {
    if (auto pruned = prune_past_cap(connection); !pruned) return pruned;
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  if (prune_now) {
    writes.since_prune.store(0);
  } else {
    writes.since_prune.fetch_add(1);
  }
  return ok();
}

Status<> record_query_finish(sqlite::Connection& connection, profiles::HistoryWrites& writes,
                             const RunFinish& finish) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (finish.effect.earlier != EarlierOutcome::not_ended) {
    const std::optional<std::string> earlier =
        finish.effect.earlier == EarlierOutcome::rolled_back ? std::optional<std::string>("rolled_back")
                                                             : std::nullopt;
    auto resolved = run(connection,
                        "UPDATE query_run_history SET transaction_outcome=?2 WHERE transaction_outcome='open' "
                        "AND job_id<>?1 AND editor_id=(SELECT editor_id FROM query_run_history WHERE job_id=?1) "
                        "AND generation=(SELECT generation FROM query_run_history WHERE job_id=?1)",
                        finish.job_id, earlier);
    if (!resolved) return resolved;
  }
  bool dropped = false;
  if (finish.status == "failed" || finish.status == "cancelled") {
    if (!history_privacy(connection).keep_unsuccessful_runs) {
      if (writes.since_prune.load() != 0) {
        if (auto pruned = prune_past_cap(connection); !pruned) return pruned;
        writes.since_prune.store(0);
      }
      auto deleted =
          run(connection, "DELETE FROM query_run_history WHERE job_id=?1 AND status='unconfirmed'", finish.job_id);
      if (!deleted) return deleted;
      dropped = true;
    }
  }
  if (!dropped) {
    auto updated = run(connection,
                       "UPDATE query_run_history SET status=?2, finished_at=strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                       "elapsed_ms=?3, completed=?4, failed=?5, skipped=?6, rows_affected=?7, "
                       "transaction_outcome=?8 WHERE job_id=?1 AND status='unconfirmed'",
                       finish.job_id, finish.status, capped(finish.elapsed_ms), capped(finish.summary.completed),
                       capped(finish.summary.failed), capped(finish.summary.skipped), finish.summary.rows_affected,
                       outcome_text(finish.effect.outcome));
    if (!updated) return updated;
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

namespace {

// Runs `write` with the store lock held on the blocking pool, after the
// local-store gate (whose error is returned when the store did not open).
template <class Write>
runtime::Task<Status<>> on_store(std::shared_ptr<profiles::ProfileStoreState> stores, Write write) {
  auto job = [stores, write = std::move(write)]() -> Status<> {
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    auto guard = (*store)->lock();
    if (!guard) return fail(std::move(guard).error());
    return write(guard->connection(), (*store)->history_writes());
  };
  auto done = co_await connections::run_blocking<Status<>>(std::move(job));
  if (!done) co_return fail(profile_store_unavailable());
  co_return std::move(*done);
}

}  // namespace

runtime::Task<Status<>> record_start(std::shared_ptr<profiles::ProfileStoreState> stores, RunStart start) {
  auto writing = on_store(std::move(stores), [start = std::move(start)](sqlite::Connection& connection,
                                                                      profiles::HistoryWrites& writes) {
    return record_query_start(connection, writes, start);
  });
  co_return co_await std::move(writing);
}

runtime::Task<Status<>> record_finish(std::shared_ptr<profiles::ProfileStoreState> stores, RunFinish finish) {
  auto writing = on_store(std::move(stores), [finish = std::move(finish)](sqlite::Connection& connection,
                                                                        profiles::HistoryWrites& writes) {
    return record_query_finish(connection, writes, finish);
  });
  co_return co_await std::move(writing);
}

}  // namespace orvane::query_history
