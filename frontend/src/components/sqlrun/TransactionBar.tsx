// An editor's transaction toolbar, above its text: the mode (auto-commit or
// manual), Begin, Commit and Rollback, the state always in sight, and the
// back end's refusals and messages in its own words. The status bar shows
// the active editor's state too (TransactionFacts).
import { useCallback, useEffect, useSyncExternalStore } from "react";
import { onEvent, type SqlTransactionMode } from "../../bridge/commands";
import { runStore } from "../../state/sqlRun";
import {
  existingTransactionStore,
  MODE_TEXT,
  subscribeTransactions,
  transactionsVersion,
  type TransactionStore,
} from "../../state/transaction";
import "./Transaction.css";

function useTransactionStore(store: TransactionStore | null): TransactionStore | null {
  useSyncExternalStore(
    useCallback((listener) => (store ? store.subscribe(listener) : () => {}), [store]),
    () => store?.version ?? 0,
  );
  return store;
}

// Whether the editor's run is under way (or waiting for its confirmation):
// the session is busy then, and a control would be refused by the back end
// (its state reads as uncertain while a statement is active).
function useRunBusy(tabId: string): boolean {
  const run = runStore(tabId);
  return useSyncExternalStore(
    useCallback((listener) => run.subscribe(listener), [run]),
    () => run.running || run.phase === "confirming",
  );
}

export function TransactionBar({ store }: { store: TransactionStore }) {
  useTransactionStore(store);
  const runBusy = useRunBusy(store.tabId);
  // The connection monitor's news about this editor's profile.
  useEffect(
    () =>
      onEvent("profile-connection-changed", ({ payload }) => {
        const status = payload?.status;
        if (status && status.profileId === store.profileId) void store.connectionChanged(status.state);
      }),
    [store],
  );
  const status = store.status;
  const working = store.busy !== null || runBusy;
  return (
    <div
      className="orvane-txn"
      role="toolbar"
      aria-label="Transaction"
      data-transaction-status={status}
      data-transaction-mode={store.mode}
      data-busy={working || undefined}
    >
      <label className="orvane-txn__mode">
        <span>Transaction</span>
        <select
          aria-label="Transaction mode"
          value={store.mode}
          disabled={runBusy || !store.canSwitchMode}
          title={store.canSwitchMode ? undefined : "Commit or roll back before switching the mode."}
          onChange={(event) => void store.setMode(event.target.value as SqlTransactionMode)}
        >
          <option value="autoCommit">{MODE_TEXT.autoCommit}</option>
          <option value="manual">{MODE_TEXT.manual}</option>
        </select>
      </label>
      <button
        type="button"
        className="orvane-button"
        disabled={runBusy || !store.canBegin}
        title="Begin a transaction on this editor's connection"
        onClick={() => void store.control("begin")}
      >
        Begin
      </button>
      <button
        type="button"
        className="orvane-button"
        disabled={runBusy || !store.canCommit}
        title="Commit this editor's transaction"
        onClick={() => void store.control("commit")}
      >
        Commit
      </button>
      <button
        type="button"
        className="orvane-button"
        disabled={runBusy || !store.canRollback}
        title="Roll back this editor's transaction"
        onClick={() => void store.control("rollback")}
      >
        Rollback
      </button>
      {store.needsVerify && (
        <button
          type="button"
          className="orvane-button"
          disabled={working}
          title={
            status === "disconnected"
              ? "Open the editor's connection again"
              : "Ask the server what became of the transaction"
          }
          onClick={() => void store.verify()}
        >
          {status === "disconnected" ? "Reconnect" : "Verify"}
        </button>
      )}
      <span className="orvane-txn__status" role="status" aria-live="polite">
        <span className="orvane-txn__dot" aria-hidden="true" />
        {store.busy !== null && store.pending === null ? `${store.statusText} (working…)` : store.statusText}
      </span>
      {store.error ? (
        <span className="orvane-txn__error" role="alert" title={store.error}>
          {store.error}
        </span>
      ) : (
        store.message && (
          <span className="orvane-txn__message" title={store.message}>
            {store.message}
          </span>
        )
      )}
    </div>
  );
}

// The active editor's transaction in the status bar: its mode and state.
export function TransactionFacts({ tabId }: { tabId: string | null }) {
  useSyncExternalStore(subscribeTransactions, transactionsVersion);
  const store = existingTransactionStore(tabId);
  if (!store) return null;
  return (
    <span
      className="orvane-status__item orvane-status__transaction"
      data-transaction-status={store.status}
      title="The active editor's transaction"
    >
      {`${MODE_TEXT[store.mode]} · ${store.statusText}`}
    </span>
  );
}
