// The editor transaction bookkeeping: the transition table (every status,
// pending action and mode against every operation, with the refusal each
// wrong step gets and the proof that a refusal changes nothing), the
// identity prologue (blank fields, unknown editors, another profile or
// generation, the fresh state of a reconnected editor), what revalidate and
// disconnect leave in "lastResolution", the revision's wrap to 1, the
// records as the window reads and writes them, and concurrent callers.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contracts/sql_transactions.hpp"
#include "core/json/codec.hpp"
#include "core/transaction_manager/transaction_manager.hpp"

namespace {

namespace ct = orvane::contracts;
using ct::SqlTransactionAction;
using ct::SqlTransactionMode;
using ct::SqlTransactionObservation;
using ct::SqlTransactionResolution;
using ct::SqlTransactionStatus;
using orvane::CommandErrorCode;
using orvane::transaction_manager::TransactionManager;
using orvane::transaction_manager::TransactionState;
using Snapshot = TransactionManager::Snapshot;

constexpr SqlTransactionMode kAuto = SqlTransactionMode::auto_commit;
constexpr SqlTransactionMode kManual = SqlTransactionMode::manual;
constexpr SqlTransactionStatus kIdle = SqlTransactionStatus::idle;
constexpr SqlTransactionStatus kIn = SqlTransactionStatus::in_transaction;
constexpr SqlTransactionStatus kFailed = SqlTransactionStatus::failed_transaction;
constexpr SqlTransactionStatus kUncertain = SqlTransactionStatus::uncertain;
constexpr SqlTransactionStatus kDisconnected = SqlTransactionStatus::disconnected;
constexpr SqlTransactionAction kBegin = SqlTransactionAction::begin;
constexpr SqlTransactionAction kCommit = SqlTransactionAction::commit;
constexpr SqlTransactionAction kRollback = SqlTransactionAction::rollback;
constexpr CommandErrorCode kInvalid = CommandErrorCode::sql_transaction_invalid_state;
constexpr CommandErrorCode kUncertainRefusal = CommandErrorCode::sql_transaction_uncertain;
constexpr CommandErrorCode kDisconnectedRefusal = CommandErrorCode::sql_transaction_disconnected;
constexpr CommandErrorCode kMismatch = CommandErrorCode::sql_transaction_identity_mismatch;
constexpr CommandErrorCode kNotFound = CommandErrorCode::sql_transaction_not_found;

const ct::SqlTransactionIdentity kEditor{"editor-1", "profile-1", "generation-1"};

SqlTransactionObservation observation_of(SqlTransactionStatus status) {
  switch (status) {
    case kIdle: return SqlTransactionObservation::idle;
    case kIn: return SqlTransactionObservation::in_transaction;
    case kFailed: return SqlTransactionObservation::failed_transaction;
    case kUncertain: return SqlTransactionObservation::unknown;
    case kDisconnected: return SqlTransactionObservation::disconnected;
  }
  return SqlTransactionObservation::unknown;
}

// Brings a new editor into (mode, status, pending) with the public
// operations only.
void arrange(TransactionManager& manager, SqlTransactionMode mode, SqlTransactionStatus status,
             std::optional<SqlTransactionAction> pending) {
  ASSERT_TRUE(manager.open(kEditor, mode).ok());
  if (status != kIdle) {
    ASSERT_TRUE(manager.revalidate(kEditor, observation_of(status)).ok());
  }
  if (pending) {
    auto announced = manager.request_action(kEditor, *pending);
    ASSERT_TRUE(announced.ok()) << announced.error().message();
  }
}

struct Step {
  const char* label;
  std::function<Snapshot(TransactionManager&)> operation;
};

Step open_with(SqlTransactionMode mode) {
  return {mode == kAuto ? "open autoCommit" : "open manual",
          [mode](TransactionManager& m) { return m.open(kEditor, mode); }};
}
Step set_mode(SqlTransactionMode mode) {
  return {mode == kAuto ? "set_mode autoCommit" : "set_mode manual",
          [mode](TransactionManager& m) { return m.set_mode(kEditor, mode); }};
}
Step request(SqlTransactionAction action) {
  static const char* labels[] = {"request begin", "request commit", "request rollback"};
  return {labels[static_cast<int>(action)], [action](TransactionManager& m) { return m.request_action(kEditor, action); }};
}
Step resolve(SqlTransactionAction action, SqlTransactionResolution resolution) {
  return {"resolve", [action, resolution](TransactionManager& m) { return m.resolve(kEditor, action, resolution); }};
}
Step revalidate(SqlTransactionObservation observation) {
  return {"revalidate", [observation](TransactionManager& m) { return m.revalidate(kEditor, observation); }};
}
const Step kBeforeStatement{"before_statement", [](TransactionManager& m) { return m.before_statement(kEditor); }};
const Step kStatementFailed{"statement_failed", [](TransactionManager& m) { return m.statement_failed(kEditor); }};
const Step kDisconnect{"disconnect", [](TransactionManager& m) { return m.disconnect(kEditor); }};
const Step kGet{"get", [](TransactionManager& m) { return m.get(kEditor); }};

struct Expected {
  std::optional<CommandErrorCode> refusal;
  SqlTransactionStatus status = kIdle;
  std::optional<SqlTransactionAction> pending;
  SqlTransactionMode mode = kAuto;
  std::uint64_t revision_step = 0;  // how much the revision grows
};
Expected refused(CommandErrorCode code) { return {code, kIdle, std::nullopt, kAuto, 0}; }
Expected becomes(SqlTransactionStatus status, std::optional<SqlTransactionAction> pending, SqlTransactionMode mode,
                 std::uint64_t revision_step) {
  return {std::nullopt, status, pending, mode, revision_step};
}

struct Case {
  SqlTransactionMode mode;
  SqlTransactionStatus status;
  std::optional<SqlTransactionAction> pending;
  Step step;
  Expected expected;
};

TEST(TransactionManagerTransitions, every_operation_from_every_state_moves_or_refuses_as_the_table_says) {
  const std::optional<SqlTransactionAction> none;
  const std::vector<Case> cases = {
      // open and set_mode: a mode switch only while idle with nothing pending.
      {kAuto, kIdle, none, open_with(kManual), becomes(kIdle, none, kManual, 1)},
      {kAuto, kIdle, none, open_with(kAuto), becomes(kIdle, none, kAuto, 0)},
      {kManual, kUncertain, none, open_with(kManual), becomes(kUncertain, none, kManual, 0)},
      {kAuto, kIdle, kBegin, open_with(kManual), refused(kInvalid)},
      {kAuto, kIn, none, open_with(kManual), refused(kInvalid)},
      {kAuto, kIdle, none, set_mode(kManual), becomes(kIdle, none, kManual, 1)},
      {kManual, kIdle, none, set_mode(kManual), becomes(kIdle, none, kManual, 0)},
      {kManual, kIdle, kBegin, set_mode(kManual), refused(kInvalid)},
      {kAuto, kIn, none, set_mode(kAuto), refused(kInvalid)},
      {kAuto, kUncertain, none, set_mode(kManual), refused(kInvalid)},
      {kAuto, kDisconnected, none, set_mode(kManual), refused(kInvalid)},
      // Announcing a control: begin from idle, commit from an open
      // transaction, rollback from an open or failed one; in any mode.
      {kAuto, kIdle, none, request(kBegin), becomes(kIdle, kBegin, kAuto, 1)},
      {kManual, kIn, none, request(kCommit), becomes(kIn, kCommit, kManual, 1)},
      {kManual, kIn, none, request(kRollback), becomes(kIn, kRollback, kManual, 1)},
      {kManual, kFailed, none, request(kRollback), becomes(kFailed, kRollback, kManual, 1)},
      {kManual, kFailed, none, request(kCommit), refused(kInvalid)},
      {kManual, kIn, none, request(kBegin), refused(kInvalid)},
      {kManual, kIdle, none, request(kCommit), refused(kInvalid)},
      {kManual, kIdle, none, request(kRollback), refused(kInvalid)},
      {kManual, kIdle, kBegin, request(kBegin), refused(kInvalid)},
      {kManual, kIn, kCommit, request(kRollback), refused(kInvalid)},
      {kManual, kUncertain, none, request(kRollback), refused(kUncertainRefusal)},
      {kManual, kUncertain, none, request(kBegin), refused(kUncertainRefusal)},
      {kManual, kDisconnected, none, request(kRollback), refused(kDisconnectedRefusal)},
      {kManual, kDisconnected, none, request(kBegin), refused(kDisconnectedRefusal)},
      // Before a statement: manual mode's first statement announces a begin.
      {kAuto, kIdle, none, kBeforeStatement, becomes(kIdle, none, kAuto, 0)},
      {kManual, kIdle, none, kBeforeStatement, becomes(kIdle, kBegin, kManual, 1)},
      {kManual, kIn, none, kBeforeStatement, becomes(kIn, none, kManual, 0)},
      {kAuto, kIn, none, kBeforeStatement, becomes(kIn, none, kAuto, 0)},
      {kManual, kIdle, kBegin, kBeforeStatement, refused(kInvalid)},
      {kManual, kIn, kCommit, kBeforeStatement, refused(kInvalid)},
      {kManual, kFailed, none, kBeforeStatement, refused(kInvalid)},
      {kAuto, kFailed, none, kBeforeStatement, refused(kInvalid)},
      {kManual, kUncertain, none, kBeforeStatement, refused(kUncertainRefusal)},
      {kManual, kDisconnected, none, kBeforeStatement, refused(kDisconnectedRefusal)},
      // A failed statement.
      {kAuto, kIdle, none, kStatementFailed, becomes(kIdle, none, kAuto, 1)},
      {kAuto, kFailed, none, kStatementFailed, becomes(kIdle, none, kAuto, 1)},
      {kAuto, kIn, none, kStatementFailed, becomes(kFailed, none, kAuto, 1)},
      {kManual, kIdle, none, kStatementFailed, becomes(kFailed, none, kManual, 1)},
      {kManual, kFailed, none, kStatementFailed, becomes(kFailed, none, kManual, 1)},
      {kManual, kIn, none, kStatementFailed, becomes(kFailed, none, kManual, 1)},
      {kManual, kIdle, kBegin, kStatementFailed, refused(kInvalid)},
      {kManual, kUncertain, none, kStatementFailed, refused(kInvalid)},
      {kManual, kDisconnected, none, kStatementFailed, refused(kInvalid)},
      // Resolving the pending control, and only that one.
      {kManual, kIdle, kBegin, resolve(kBegin, SqlTransactionResolution::confirmed), becomes(kIn, none, kManual, 1)},
      {kManual, kIn, kCommit, resolve(kCommit, SqlTransactionResolution::confirmed), becomes(kIdle, none, kManual, 1)},
      {kManual, kFailed, kRollback, resolve(kRollback, SqlTransactionResolution::confirmed),
       becomes(kIdle, none, kManual, 1)},
      {kManual, kIdle, kBegin, resolve(kBegin, SqlTransactionResolution::failed), becomes(kFailed, none, kManual, 1)},
      {kManual, kIn, kCommit, resolve(kCommit, SqlTransactionResolution::failed), becomes(kFailed, none, kManual, 1)},
      {kManual, kIn, kCommit, resolve(kCommit, SqlTransactionResolution::uncertain),
       becomes(kUncertain, none, kManual, 1)},
      {kManual, kIn, kRollback, resolve(kRollback, SqlTransactionResolution::disconnected),
       becomes(kDisconnected, none, kManual, 1)},
      {kManual, kIn, kRollback, resolve(kCommit, SqlTransactionResolution::confirmed), refused(kInvalid)},
      {kManual, kIdle, none, resolve(kBegin, SqlTransactionResolution::confirmed), refused(kInvalid)},
      {kManual, kUncertain, none, resolve(kCommit, SqlTransactionResolution::confirmed), refused(kInvalid)},
      // Accepted everywhere: revalidate, disconnect, get.
      {kManual, kIn, kCommit, revalidate(SqlTransactionObservation::idle), becomes(kIdle, none, kManual, 1)},
      {kManual, kIdle, kBegin, revalidate(SqlTransactionObservation::unknown), becomes(kUncertain, none, kManual, 1)},
      {kAuto, kUncertain, none, revalidate(SqlTransactionObservation::in_transaction), becomes(kIn, none, kAuto, 1)},
      {kAuto, kDisconnected, none, revalidate(SqlTransactionObservation::failed_transaction),
       becomes(kFailed, none, kAuto, 1)},
      {kAuto, kIdle, none, revalidate(SqlTransactionObservation::idle), becomes(kIdle, none, kAuto, 1)},
      {kManual, kIn, kCommit, kDisconnect, becomes(kDisconnected, none, kManual, 1)},
      {kManual, kUncertain, none, kDisconnect, becomes(kDisconnected, none, kManual, 1)},
      {kAuto, kDisconnected, none, kDisconnect, becomes(kDisconnected, none, kAuto, 1)},
      {kManual, kFailed, kRollback, kGet, becomes(kFailed, kRollback, kManual, 0)},
  };
  for (const Case& c : cases) {
    TransactionManager manager;
    arrange(manager, c.mode, c.status, c.pending);
    const auto before = manager.get(kEditor);
    ASSERT_TRUE(before.ok());
    const std::string context = std::string(c.step.label) + " from " + orvane::json::write(*before);
    const Snapshot after = c.step.operation(manager);
    if (c.expected.refusal) {
      ASSERT_FALSE(after.ok()) << context << " answered " << orvane::json::write(*after);
      EXPECT_EQ(after.error().code(), *c.expected.refusal) << context;
      // A refusal changes nothing, not even the revision.
      EXPECT_EQ(*manager.get(kEditor), *before) << context;
      continue;
    }
    ASSERT_TRUE(after.ok()) << context << ": " << after.error().message();
    EXPECT_EQ(after->status, c.expected.status) << context;
    EXPECT_EQ(after->pending_action, c.expected.pending) << context;
    EXPECT_EQ(after->mode, c.expected.mode) << context;
    EXPECT_EQ(after->revision, before->revision + c.expected.revision_step) << context;
    EXPECT_EQ(after->identity, kEditor) << context;
    // The answer is the stored state.
    EXPECT_EQ(*manager.get(kEditor), *after) << context;
  }
}

TEST(TransactionManagerTransitions, refusal_texts_are_fixed) {
  TransactionManager manager;
  auto missing = manager.get(kEditor);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "This SQL editor session has no transaction state.");
  ASSERT_TRUE(manager.open(kEditor, kManual).ok());
  auto commit = manager.request_action(kEditor, kCommit);
  ASSERT_FALSE(commit.ok());
  EXPECT_EQ(commit.error().message(), "That transaction control is not valid for the current transaction state.");
  ASSERT_TRUE(manager.revalidate(kEditor, SqlTransactionObservation::unknown).ok());
  auto uncertain = manager.before_statement(kEditor);
  ASSERT_FALSE(uncertain.ok());
  EXPECT_EQ(uncertain.error().message(),
            "The transaction outcome is uncertain and must be verified before continuing.");
  ASSERT_TRUE(manager.disconnect(kEditor).ok());
  auto lost = manager.request_action(kEditor, kRollback);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(), "The database session is disconnected; transaction state cannot be confirmed.");
  auto other = manager.get({kEditor.editor_id, kEditor.profile_id, "generation-2"});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "This transaction belongs to a different editor session or connection generation.");
}

// The window's usual round: a manual editor's first statement announces
// the begin, which the server confirms; a statement fails inside; commit is
// then refused and rollback taken.
TEST(TransactionManagerTransitions, a_manual_round_keeps_last_action_and_resolution) {
  TransactionManager manager;
  ASSERT_TRUE(manager.open(kEditor, kManual).ok());
  auto prepared = manager.before_statement(kEditor);
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(prepared->pending_action, kBegin);
  EXPECT_EQ(prepared->revision, 2u);
  auto second = manager.before_statement(kEditor);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code(), kInvalid);

  auto begun = manager.resolve(kEditor, kBegin, SqlTransactionResolution::confirmed);
  ASSERT_TRUE(begun.ok());
  EXPECT_EQ(begun->status, kIn);
  EXPECT_EQ(begun->last_action, kBegin);
  EXPECT_EQ(begun->last_resolution, SqlTransactionResolution::confirmed);
  // A mode change is refused while the transaction is open.
  EXPECT_EQ(manager.set_mode(kEditor, kAuto).error().code(), kInvalid);

  ASSERT_TRUE(manager.statement_failed(kEditor).ok());
  EXPECT_EQ(manager.request_action(kEditor, kCommit).error().code(), kInvalid);
  auto rolling = manager.request_action(kEditor, kRollback);
  ASSERT_TRUE(rolling.ok());
  auto rolled = manager.resolve(kEditor, kRollback, SqlTransactionResolution::confirmed);
  ASSERT_TRUE(rolled.ok());
  EXPECT_EQ(rolled->status, kIdle);
  EXPECT_EQ(rolled->last_action, kRollback);
  EXPECT_EQ(rolled->revision, 6u);

  // A begin resolved as failed leaves a failed transaction.
  ASSERT_TRUE(manager.request_action(kEditor, kBegin).ok());
  auto failed = manager.resolve(kEditor, kBegin, SqlTransactionResolution::failed);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, kFailed);
  EXPECT_EQ(failed->last_action, kBegin);
  EXPECT_EQ(failed->last_resolution, SqlTransactionResolution::failed);
}

TEST(TransactionManagerTransitions, revalidate_and_disconnect_say_what_they_imply_in_last_resolution) {
  TransactionManager manager;
  ASSERT_TRUE(manager.open(kEditor, kManual).ok());
  ASSERT_TRUE(manager.request_action(kEditor, kBegin).ok());
  ASSERT_TRUE(manager.resolve(kEditor, kBegin, SqlTransactionResolution::confirmed).ok());

  // A definite observation keeps the last resolution; "unknown" and
  // "disconnected" replace it; the last action is kept throughout.
  auto seen = manager.revalidate(kEditor, SqlTransactionObservation::failed_transaction);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen->last_resolution, SqlTransactionResolution::confirmed);
  auto unknown = manager.revalidate(kEditor, SqlTransactionObservation::unknown);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->status, kUncertain);
  EXPECT_EQ(unknown->last_resolution, SqlTransactionResolution::uncertain);
  EXPECT_EQ(manager.request_action(kEditor, kBegin).error().code(), kUncertainRefusal);
  auto cleared = manager.revalidate(kEditor, SqlTransactionObservation::idle);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->status, kIdle);
  EXPECT_EQ(cleared->last_resolution, SqlTransactionResolution::uncertain);
  EXPECT_EQ(cleared->last_action, kBegin);

  auto gone = manager.revalidate(kEditor, SqlTransactionObservation::disconnected);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->last_resolution, SqlTransactionResolution::disconnected);

  // A commit pending when the session is lost can no longer be resolved.
  ASSERT_TRUE(manager.revalidate(kEditor, SqlTransactionObservation::in_transaction).ok());
  ASSERT_TRUE(manager.request_action(kEditor, kCommit).ok());
  auto lost = manager.disconnect(kEditor);
  ASSERT_TRUE(lost.ok());
  EXPECT_EQ(lost->status, kDisconnected);
  EXPECT_FALSE(lost->pending_action);
  EXPECT_EQ(lost->last_resolution, SqlTransactionResolution::disconnected);
  EXPECT_EQ(lost->last_action, kBegin);
  EXPECT_EQ(manager.resolve(kEditor, kCommit, SqlTransactionResolution::confirmed).error().code(), kInvalid);
}

// --- Identity --------------------------------------------------------------------------

TEST(TransactionManagerIdentity, a_blank_field_is_refused_before_anything_is_created) {
  const std::vector<std::string> blanks = {"", "  ", "\t\n", "\xE3\x80\x80" /* U+3000 */, "\xC2\xA0" /* U+00A0 */};
  for (const std::string& blank : blanks) {
    const std::vector<ct::SqlTransactionIdentity> identities = {
        {blank, "profile-1", "generation-1"}, {"editor-1", blank, "generation-1"}, {"editor-1", "profile-1", blank}};
    for (const auto& identity : identities) {
      TransactionManager manager;
      auto opened = manager.open(identity, kManual);
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().code(), kMismatch);
      EXPECT_EQ(manager.get(identity).error().code(), kMismatch);
      EXPECT_EQ(manager.disconnect(identity).error().code(), kMismatch);
      // Nothing was created under the editor id.
      EXPECT_EQ(manager.get({identity.editor_id, "profile-1", "generation-1"}).error().code(),
                identity.editor_id == blank ? kMismatch : kNotFound);
    }
  }
  // Padding is not trimmed from what is stored and compared.
  TransactionManager manager;
  auto padded = manager.open({" editor-1", "profile-1", "generation-1"}, kAuto);
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(padded->identity.editor_id, " editor-1");
  EXPECT_EQ(manager.get(kEditor).error().code(), kNotFound);
}

TEST(TransactionManagerIdentity, only_open_creates_a_state) {
  TransactionManager manager;
  const std::vector<Step> steps = {kGet, set_mode(kManual), request(kBegin), kBeforeStatement, kStatementFailed,
                                   resolve(kBegin, SqlTransactionResolution::confirmed),
                                   revalidate(SqlTransactionObservation::idle), kDisconnect};
  for (const Step& step : steps) {
    auto refused = step.operation(manager);
    ASSERT_FALSE(refused.ok()) << step.label;
    EXPECT_EQ(refused.error().code(), kNotFound) << step.label;
  }
  auto opened = manager.open(kEditor, kAuto);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->revision, 1u);
  auto again = manager.open(kEditor, kAuto);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *opened);
}

TEST(TransactionManagerIdentity, another_profile_or_generation_is_refused_and_the_state_kept) {
  TransactionManager manager;
  ASSERT_TRUE(manager.open(kEditor, kManual).ok());
  ASSERT_TRUE(manager.request_action(kEditor, kBegin).ok());
  const auto kept = *manager.get(kEditor);
  const std::vector<ct::SqlTransactionIdentity> others = {
      {kEditor.editor_id, "profile-2", kEditor.generation},
      {kEditor.editor_id, kEditor.profile_id, "generation-2"},
      {kEditor.editor_id, "profile-2", "generation-2"},
  };
  for (const auto& other : others) {
    EXPECT_EQ(manager.open(other, kManual).error().code(), kMismatch) << other.profile_id << other.generation;
    EXPECT_EQ(manager.get(other).error().code(), kMismatch);
    EXPECT_EQ(manager.disconnect(other).error().code(), kMismatch);
    EXPECT_EQ(manager.revalidate(other, SqlTransactionObservation::idle).error().code(), kMismatch);
  }
  EXPECT_EQ(*manager.get(kEditor), kept);
}

// A reconnected editor opens with its new generation. Its old state is
// replaced only when it holds nothing that must still be settled; the
// revision goes on from the old one, so the window never sees it go back.
TEST(TransactionManagerIdentity, a_reconnected_editor_with_nothing_pending_starts_afresh) {
  const ct::SqlTransactionIdentity reconnected{kEditor.editor_id, kEditor.profile_id, "generation-2"};
  struct ReplaceCase {
    SqlTransactionStatus status;
    std::optional<SqlTransactionAction> pending;
    bool replaced;
  };
  const std::vector<ReplaceCase> cases = {
      {kIdle, std::nullopt, true},     {kDisconnected, std::nullopt, true}, {kIdle, kBegin, false},
      {kIn, std::nullopt, false},      {kIn, kCommit, false},               {kFailed, std::nullopt, false},
      {kUncertain, std::nullopt, false},
  };
  for (const ReplaceCase& c : cases) {
    TransactionManager manager;
    arrange(manager, kManual, c.status, c.pending);
    const auto old = *manager.get(kEditor);
    auto opened = manager.open(reconnected, kAuto);
    if (!c.replaced) {
      ASSERT_FALSE(opened.ok()) << orvane::json::write(old);
      EXPECT_EQ(opened.error().code(), kMismatch);
      EXPECT_EQ(*manager.get(kEditor), old);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << orvane::json::write(old) << ": " << opened.error().message();
    EXPECT_EQ(opened->identity, reconnected);
    EXPECT_EQ(opened->mode, kAuto);
    EXPECT_EQ(opened->status, kIdle);
    EXPECT_FALSE(opened->pending_action);
    EXPECT_FALSE(opened->last_action);
    EXPECT_FALSE(opened->last_resolution);
    EXPECT_EQ(opened->revision, old.revision + 1);
    EXPECT_EQ(manager.get(kEditor).error().code(), kMismatch);  // the old identity is gone
    EXPECT_EQ(*manager.get(reconnected), *opened);
  }
  // The same generation with another profile is no reconnection.
  TransactionManager manager;
  ASSERT_TRUE(manager.open(kEditor, kAuto).ok());
  EXPECT_EQ(manager.open({kEditor.editor_id, "profile-2", kEditor.generation}, kAuto).error().code(), kMismatch);
}

// --- Revision -----------------------------------------------------------------------------

TEST(TransactionManagerRevision, after_the_largest_value_the_revision_is_one) {
  using orvane::transaction_manager::next_revision;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(next_revision(1), 2u);
  EXPECT_EQ(next_revision(kMax - 1), kMax);
  EXPECT_EQ(next_revision(kMax), 1u);
  TransactionState state;
  state.revision = kMax;
  state.bump();
  EXPECT_EQ(state.revision, 1u);
}

// --- Records -------------------------------------------------------------------------------

TEST(TransactionManagerRecords, the_snapshot_writes_every_key_in_order_with_nulls) {
  TransactionManager manager;
  auto opened = manager.open(kEditor, kManual);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(orvane::json::write(*opened),
            R"({"protocolVersion":1,"identity":{"editorId":"editor-1","profileId":"profile-1",)"
            R"("generation":"generation-1"},"mode":"manual","status":"idle","pendingAction":null,)"
            R"("lastAction":null,"lastResolution":null,"revision":1})");
  ASSERT_TRUE(manager.request_action(kEditor, kBegin).ok());
  auto resolved = manager.resolve(kEditor, kBegin, SqlTransactionResolution::uncertain);
  ASSERT_TRUE(resolved.ok());
  EXPECT_NE(orvane::json::write(*resolved)
                .find(R"("status":"uncertain","pendingAction":null,"lastAction":"begin","lastResolution":"uncertain")"),
            std::string::npos);
}

TEST(TransactionManagerRecords, requests_are_read_strictly) {
  using orvane::json::read_text;
  const std::string identity = R"("identity":{"editorId":"e","profileId":"p","generation":"g"})";
  auto open = read_text<ct::OpenSqlTransactionRequest>("{" + identity + R"(,"mode":"autoCommit","extra":1})");
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(open->mode, kAuto);
  auto resolve_request = read_text<ct::ResolveSqlTransactionRequest>(
      "{" + identity + R"(,"action":"rollback","resolution":"disconnected"})");
  ASSERT_TRUE(resolve_request.ok()) << resolve_request.error();
  EXPECT_EQ(resolve_request->resolution, SqlTransactionResolution::disconnected);
  auto observed = read_text<ct::RevalidateSqlTransactionRequest>("{" + identity + R"(,"observation":"unknown"})");
  ASSERT_TRUE(observed.ok()) << observed.error();
  EXPECT_EQ(observed->observation, SqlTransactionObservation::unknown);

  struct Bad {
    std::string text;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {"{" + identity + "}", "missing field `mode`"},
      {R"({"mode":"manual"})", "missing field `identity`"},
      {R"({"identity":{"editorId":"e","profileId":"p"},"mode":"manual"})", "missing field `generation`"},
      {"{" + identity + R"(,"mode":"manual","mode":"manual"})", "duplicate field `mode`"},
  };
  for (const Bad& b : bad) {
    auto read = read_text<ct::OpenSqlTransactionRequest>(b.text);
    ASSERT_FALSE(read.ok()) << b.text;
    EXPECT_EQ(read.error(), b.error) << b.text;
  }
  // Enumerations take only their own strings ("uncertain" is no observation).
  EXPECT_FALSE(read_text<ct::OpenSqlTransactionRequest>("{" + identity + R"(,"mode":"Manual"})").ok());
  EXPECT_FALSE(read_text<ct::RevalidateSqlTransactionRequest>("{" + identity + R"(,"observation":"uncertain"})").ok());
  EXPECT_FALSE(read_text<ct::ResolveSqlTransactionRequest>(
                   "{" + identity + R"(,"action":"savepoint","resolution":"confirmed"})")
                   .ok());
}

// --- Concurrency ---------------------------------------------------------------------------

// Callers on many threads: each editor's operations are applied one at a
// time, so every change shows in the revision exactly once.
TEST(TransactionManagerConcurrency, callers_on_many_threads_see_every_change_once) {
  TransactionManager manager;
  const ct::SqlTransactionIdentity shared{"shared", "p", "g"};
  ASSERT_TRUE(manager.open(shared, kAuto).ok());
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::vector<int> changes(kThreads, 0);
  for (int thread_idx = 0; thread_idx < kThreads; ++thread_idx) {
    threads.emplace_back([&, thread_idx] {
      const ct::SqlTransactionIdentity own{"own-" + std::to_string(thread_idx), "p", "g"};
      std::uint64_t last_seen = 0;
      for (int round = 0; round < kRounds; ++round) {
        (void)manager.open({"new-" + std::to_string(thread_idx) + "-" + std::to_string(round), "p", "g"}, kManual);
        ASSERT_TRUE(manager.open(own, kAuto).ok());
        // begin and its resolution race with the other threads on `shared`.
        if (manager.request_action(shared, kBegin).ok()) ++changes[thread_idx];
        auto resolved = manager.resolve(shared, kBegin, SqlTransactionResolution::failed);
        if (resolved.ok()) {
          ++changes[thread_idx];
          EXPECT_GT(resolved->revision, last_seen);
          last_seen = resolved->revision;
          if (manager.revalidate(shared, SqlTransactionObservation::idle).ok()) ++changes[thread_idx];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (int count : changes) total += count;
  auto final_state = manager.get(shared);
  ASSERT_TRUE(final_state.ok());
  EXPECT_EQ(final_state->revision, 1u + static_cast<std::uint64_t>(total));
  for (int thread_idx = 0; thread_idx < kThreads; ++thread_idx)
    for (int round = 0; round < kRounds; round += 97)
      EXPECT_TRUE(manager.get({"new-" + std::to_string(thread_idx) + "-" + std::to_string(round), "p", "g"}).ok());
}

}  // namespace
