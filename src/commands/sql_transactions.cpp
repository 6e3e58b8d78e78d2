// The editor transaction bookkeeping commands: each is one direct call of a
// TransactionManager operation with the request's identity, answering the
// editor's state after it or the manager's refusal unchanged. They never
// touch a database; a request that cannot be read is refused by the table
// before the manager is reached.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "contracts/sql_transactions.hpp"
#include "core/transaction_manager/transaction_manager.hpp"

namespace orvane::commands {
namespace {

using contracts::OpenSqlTransactionRequest;
using contracts::ResolveSqlTransactionRequest;
using contracts::RevalidateSqlTransactionRequest;
using contracts::SetSqlTransactionModeRequest;
using contracts::SqlTransactionAction;
using contracts::SqlTransactionIdentityRequest;
using transaction_manager::TransactionManager;
using Snapshot = TransactionManager::Snapshot;

CommandError bookkeeping_fault() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "That transaction control is not valid for the current transaction state."};
}

TransactionManager& transactions(CommandContext& context) { return context.app.state<TransactionManager>(); }

Snapshot open_sql_transaction(CommandContext& context, OpenSqlTransactionRequest request) {
  return transactions(context).open(request.identity, request.mode);
}

Snapshot get_sql_transaction_state(CommandContext& context, SqlTransactionIdentityRequest request) {
  return transactions(context).get(request.identity);
}

Snapshot set_sql_transaction_mode(CommandContext& context, SetSqlTransactionModeRequest request) {
  return transactions(context).set_mode(request.identity, request.mode);
}

Snapshot begin_sql_transaction(CommandContext& context, SqlTransactionIdentityRequest request) {
  return transactions(context).request_action(request.identity, SqlTransactionAction::begin);
}

Snapshot commit_sql_transaction(CommandContext& context, SqlTransactionIdentityRequest request) {
  return transactions(context).request_action(request.identity, SqlTransactionAction::commit);
}

Snapshot rollback_sql_transaction(CommandContext& context, SqlTransactionIdentityRequest request) {
  return transactions(context).request_action(request.identity, SqlTransactionAction::rollback);
}

Snapshot prepare_sql_transaction_statement(CommandContext& context, SqlTransactionIdentityRequest request) {
  return transactions(context).before_statement(request.identity);
}

Snapshot report_sql_transaction_statement_failure(CommandContext& context, SqlTransactionIdentityRequest request) {
  return transactions(context).statement_failed(request.identity);
}

Snapshot resolve_sql_transaction(CommandContext& context, ResolveSqlTransactionRequest request) {
  return transactions(context).resolve(request.identity, request.action, request.resolution);
}

Snapshot revalidate_sql_transaction(CommandContext& context, RevalidateSqlTransactionRequest request) {
  return transactions(context).revalidate(request.identity, request.observation);
}

Snapshot mark_sql_transaction_disconnected(CommandContext& context, SqlTransactionIdentityRequest request) {
  return transactions(context).disconnect(request.identity);
}

}  // namespace

void register_sql_transaction_commands(Registry& table) {
  table.sync("open_sql_transaction", bookkeeping_fault(), open_sql_transaction,
             Arg<OpenSqlTransactionRequest>{"request"});
  table.sync("get_sql_transaction_state", bookkeeping_fault(), get_sql_transaction_state,
             Arg<SqlTransactionIdentityRequest>{"request"});
  table.sync("set_sql_transaction_mode", bookkeeping_fault(), set_sql_transaction_mode,
             Arg<SetSqlTransactionModeRequest>{"request"});
  table.sync("begin_sql_transaction", bookkeeping_fault(), begin_sql_transaction,
             Arg<SqlTransactionIdentityRequest>{"request"});
  table.sync("commit_sql_transaction", bookkeeping_fault(), commit_sql_transaction,
             Arg<SqlTransactionIdentityRequest>{"request"});
  table.sync("rollback_sql_transaction", bookkeeping_fault(), rollback_sql_transaction,
             Arg<SqlTransactionIdentityRequest>{"request"});
  table.sync("prepare_sql_transaction_statement", bookkeeping_fault(), prepare_sql_transaction_statement,
             Arg<SqlTransactionIdentityRequest>{"request"});
  table.sync("report_sql_transaction_statement_failure", bookkeeping_fault(),
             report_sql_transaction_statement_failure, Arg<SqlTransactionIdentityRequest>{"request"});
  table.sync("resolve_sql_transaction", bookkeeping_fault(), resolve_sql_transaction,
             Arg<ResolveSqlTransactionRequest>{"request"});
  table.sync("revalidate_sql_transaction", bookkeeping_fault(), revalidate_sql_transaction,
             Arg<RevalidateSqlTransactionRequest>{"request"});
  table.sync("mark_sql_transaction_disconnected", bookkeeping_fault(), mark_sql_transaction_disconnected,
             Arg<SqlTransactionIdentityRequest>{"request"});
}

}  // namespace orvane::commands
