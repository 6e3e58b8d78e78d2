// Moving write-journal entries between states, and the two queries over a
// profile's entries that the capture and revert paths ask.
#include "contracts/write_journal.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/write_journal/store.hpp"

namespace orvane::profiles {
namespace {

namespace store = write_journal::store;
using store::target_key;
using contracts::JournalEntry;

constexpr std::uint32_t kRevertableLookback = 500;


}  // namespace

Status<> ProfileStore::journal_set_state(std::string_view entry_id, contracts::JournalState state,
                                         const std::optional<std::string>& reason) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement =
      guard->connection().prepare("UPDATE write_journal_entries SET state = ?2, reason = ?3 WHERE id = ?1");
  if (!statement || !statement->bind_all(entry_id, contracts::journal_state_text(state), reason) ||
      !statement->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Status<> ProfileStore::journal_reopen_run(std::string_view profile_id, std::string_view run_id,
                                          std::uint32_t statement_index) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "UPDATE write_journal_entries SET state = 'pending' "
      "WHERE profile_id = ?1 AND run_id = ?2 AND statement_index >= ?3 AND source = 'editor' "
      "AND state IN ('committed', 'notRevertable')");
  if (!statement || !statement->bind_all(profile_id, run_id, static_cast<std::int64_t>(statement_index)) ||
      !statement->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Status<> ProfileStore::journal_settle_transaction(std::string_view profile_id, std::string_view editor_id,
                                                  const std::optional<std::string>& session_generation,
                                                  store::SettleOutcome outcome) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  return store::settle_transaction(guard->connection(), profile_id, editor_id, session_generation, outcome);
}

Status<> ProfileStore::journal_settle_orphans(std::string_view profile_id,
                                              const std::set<std::pair<std::string, std::string>>& live_sessions) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  return store::settle_orphans(guard->connection(), profile_id, live_sessions);
}

Status<> ProfileStore::journal_mark_savepoint_rollback(std::string_view profile_id, std::string_view editor_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  std::vector<std::pair<std::string, std::string>> marked;
  {
    auto statement = connection.prepare(
        "SELECT id, flags FROM write_journal_entries WHERE profile_id = ?1 AND editor_id = ?2 AND state = 'pending'");
    if (!statement || !statement->bind_all(profile_id, editor_id)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      contracts::JournalFlags flags = contracts::read_journal_flags(statement->column_text_view(1));
      flags.savepoint_rollback = true;
      marked.emplace_back(std::string(statement->column_text_view(0)), json::write(flags));
    }
  }
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  auto update = connection.prepare("UPDATE write_journal_entries SET flags = ?2 WHERE id = ?1");
  if (!update) return fail(profile_store_unavailable());
  for (const auto& [entry_id, flags] : marked) {
    if (!update->reset() || !update->bind_all(entry_id, flags) || !update->run()) {
      return fail(profile_store_unavailable());
    }
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Result<std::vector<JournalEntry>> ProfileStore::journal_run_entries(std::string_view profile_id,
                                                                    std::string_view run_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  const std::optional<std::string> target = target_key(connection, profile_id);
  std::vector<std::string> ids;
  {
    auto statement = connection.prepare(
        "SELECT id FROM write_journal_entries WHERE profile_id = ?1 AND run_id = ?2 AND source <> 'revert' "
        "ORDER BY statement_index ASC, rowid ASC");
    if (!statement || !statement->bind_all(profile_id, run_id)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      ids.emplace_back(statement->column_text_view(0));
    }
  }
  std::vector<JournalEntry> entries;
  entries.reserve(ids.size());
  for (const std::string& entry_id : ids) {
    auto entry = store::load_entry(connection, entry_id, target);
    if (!entry) return fail(std::move(entry).error());
    if (*entry) entries.push_back(std::move(**entry));
  }
  return entries;
}

Result<std::optional<JournalEntry>> ProfileStore::journal_latest_revertable(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto listed = store::list(connection, profile_id, std::nullopt, kRevertableLookback,
                            target_key(connection, profile_id));
  if (!listed) return fail(std::move(listed).error());
  for (JournalEntry& entry : listed->entries) {
    if (entry.revertable && entry.source != contracts::JournalSource::revert) {
      return std::optional<JournalEntry>(std::move(entry));
    }
  }
  return std::optional<JournalEntry>();
}

}  // namespace orvane::profiles
