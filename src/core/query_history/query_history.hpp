// The query history: one row per editor run in the local store's
// query_run_history table, written "unconfirmed" when the run starts and
// completed (or dropped) when it ends; and the small functions that
// describe a run for it (its statement counts, its transaction controls and
// their effect on the editor's transaction).
//
// Row life:
//
//   record_start --> unconfirmed --record_finish--> completed | failed | cancelled
//                         \--record_finish, unsuccessful run not kept--> deleted
//   every row --prune past the cap (newest 500 kept) / by age--> deleted
//
// Store functions take the store connection and expect the store lock held;
// record_start and record_finish run them on the blocking pool. Every store
// failure is profile_store_unavailable "Orvane could not access saved
// connections." (the database's own text is dropped).
//
// LEAST FORM: what editor runs need. The privacy section is read from the
// stored settings at every write (no cache); agent queries, grid edits,
// listing, clearing and the one-time pass over old rows come with the
// history's own feature, as does the agent_client column.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/settings.hpp"
#include "contracts/sql_run.hpp"
#include "contracts/sql_transactions.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sql_secrets/redact.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::profiles {
class ProfileStoreState;
struct HistoryWrites;
}  // namespace orvane::profiles

namespace orvane::query_history {

// Rows kept by the pruning by count.
inline constexpr std::size_t kHistoryCap = 500;
// Bytes of trimmed SQL handed to redaction.
inline constexpr std::size_t kRedactionInputBytes = 2 * 1024 * 1024;
// Characters of SQL stored.
inline constexpr std::size_t kStoredSqlCharacters = 16'384;
// The pruning by count runs at the write that finds this many writes since
// the last one.
inline constexpr std::uint64_t kWritesBetweenPrunes = 31;

// Payload of "sql-history-changed".
inline constexpr std::string_view kHistoryChangedEvent = "sql-history-changed";
struct HistoryChanged {
  std::string profile_id;
  bool saved = false;
  friend bool operator==(const HistoryChanged&, const HistoryChanged&) = default;
};
ORVANE_RECORD(HistoryChanged, profile_id, saved)

// What a statement does to its session's transaction.
enum class TransactionControl : std::uint8_t { begin, commit, rollback };

// Reads at most three words (skipping white space and --, # and /* */
// comments): BEGIN, START TRANSACTION -> begin; COMMIT, END -> commit unless
// PREPARED follows; ROLLBACK, ABORT -> rollback unless PREPARED follows or
// any word read is TO. Anything else: none. Knows no dialect.
std::optional<TransactionControl> transaction_control(std::string_view sql);

// The run's own outcome as stored: "open", "rolled_back", NULL.
enum class TransactionOutcome : std::uint8_t { open, rolled_back, none };
// What became of a transaction that was open before the run.
enum class EarlierOutcome : std::uint8_t { not_ended, committed, rolled_back, ended };

struct TransactionEffect {
  TransactionOutcome outcome = TransactionOutcome::none;
  EarlierOutcome earlier = EarlierOutcome::not_ended;
  contracts::SqlTransactionStatus status_after = contracts::SqlTransactionStatus::idle;
  friend bool operator==(const TransactionEffect&, const TransactionEffect&) = default;
};

// The effect of a run on the editor's transaction. `controls` is, when the
// caller has them, the transaction_control of each completed statement in
// order; none for a run that failed before reporting any statement.
TransactionEffect run_transaction_effect(contracts::SqlTransactionStatus before,
                                         const std::optional<std::vector<std::optional<TransactionControl>>>& controls,
                                         bool completed, contracts::SqlTransactionStatus after);

struct QueryHistorySummary {
  // Decimal total of the affected rows of statements without result
  // columns; none when no such statement reported a count.
  std::optional<std::string> rows_affected;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;

  static QueryHistorySummary from_statements(const std::vector<contracts::SqlStatementResult>& statements);
  friend bool operator==(const QueryHistorySummary&, const QueryHistorySummary&) = default;
};

// The stored form of a run's SQL: trimmed, secrets redacted (on at most the
// first 2 MiB; the cut-away rest only tells redaction whether a password is
// mentioned), trimmed again, at most 16,384 characters. Never fails.
std::string bounded_sql(std::string_view sql, sql_secrets::SecretDialect dialect);

// --- store functions (store lock held) ---

// Creates query_run_history (schema versions 13, 14, 18) in one transaction
// and prunes it; the store's first feature migration.
Status<> migrate(sqlite::Connection& connection);
// Deletes every row but the newest 500 (by started_at, then insertion).
Status<> prune_past_cap(sqlite::Connection& connection);
// Deletes the rows that started more than `days` days ago; 0: nothing.
Status<> prune_expired(sqlite::Connection& connection, std::uint32_t days);
// The privacy section of the stored settings; defaults on any failure.
contracts::settings::PrivacySettings history_privacy(sqlite::Connection& connection);

struct RunStart {
  std::string job_id;
  std::string profile_id;
  std::string editor_id;
  std::string generation;
  std::uint64_t statement_count = 0;
  std::string sql;
};
// Inserts the unconfirmed row (nothing when the history is off), prunes by
// age and, every 32nd write, by count; one transaction.
Status<> record_query_start(sqlite::Connection& connection, profiles::HistoryWrites& writes, const RunStart& start);

struct RunFinish {
  std::string job_id;
  std::string status;  // "completed", "failed" or "cancelled"
  std::uint64_t elapsed_ms = 0;
  QueryHistorySummary summary;
  TransactionEffect effect;
};
// Resolves the same editor's earlier "open" rows, then completes the run's
// unconfirmed row, or deletes it for an unsuccessful run that the privacy
// settings do not keep; one transaction.
Status<> record_query_finish(sqlite::Connection& connection, profiles::HistoryWrites& writes, const RunFinish& finish);

// --- on the blocking pool, after the local-store gate ---

runtime::Task<Status<>> record_start(std::shared_ptr<profiles::ProfileStoreState> stores, RunStart start);
runtime::Task<Status<>> record_finish(std::shared_ptr<profiles::ProfileStoreState> stores, RunFinish finish);

}  // namespace orvane::query_history
