// One SQL editor's transaction: its mode (auto-commit or manual), what the
// back end's bookkeeping believes (idle, in transaction, failed, uncertain,
// disconnected), and Begin, Commit and Rollback on the editor's own database
// session.
//
// Two families of back-end commands meet here:
//   - the bookkeeping (open_sql_transaction, set_sql_transaction_mode,
//     begin/commit/rollback_sql_transaction, prepare_sql_transaction_statement,
//     report_sql_transaction_statement_failure, resolve_sql_transaction,
//     revalidate_sql_transaction, mark_sql_transaction_disconnected): asked
//     before every statement and control, told how each ended;
//   - the editor's session (get/peek_editor_transaction and
//     control_editor_transaction): what the server holds, and the control
//     itself, made against the session revision last read.
// Whatever the session reports is fed back into the bookkeeping
// (revalidate), so the status shown is the server's whenever it is known.
//
// A control, in order:
//   ensure (connect, read the session: generation and revision)
//   -> announce (begin/commit/rollback_sql_transaction; a refusal stops here)
//   -> control_editor_transaction
//        ok:      resolve with its resolution, then revalidate if the
//                 session's status differs from the bookkeeping's
//        refused: read the session again and revalidate (which also clears
//                 the announced control), or mark it disconnected
//
// The bookkeeping keeps an editor's identity for the whole run of the
// application and refuses another connection generation for it; after a
// reconnect the editor's bookkeeping continues under a key of its own
// (bookkeepingEditorId), carrying the mode over.
import { call, errorText } from "../bridge/commands";
import type {
  SqlEditorTransactionSnapshot,
  SqlTransactionAction,
  SqlTransactionIdentity,
  SqlTransactionMode,
  SqlTransactionObservation,
  SqlTransactionSnapshot,
  SqlTransactionStatus,
} from "../bridge/commands";
import { registerQuitGuard } from "./quitGuards";

// The bookkeeping key of an editor's n-th connection generation: the editor
// id itself for the first, then a suffix per reconnect.
export function bookkeepingEditorId(editorId: string, epoch: number): string {
  return epoch === 0 ? editorId : `${editorId}#${epoch}`;
}

// What the bookkeeping accepts as an observation of a session status.
export function observationOf(status: SqlTransactionStatus): SqlTransactionObservation {
  return status === "uncertain" ? "unknown" : status;
}

// The code of a refused call ({code, message}), if it has one.
export function errorCode(error: unknown): string | null {
  if (error !== null && typeof error === "object" && typeof (error as { code?: unknown }).code === "string") {
    return (error as { code: string }).code;
  }
  return null;
}

export const STATUS_TEXT: Record<SqlTransactionStatus, string> = {
  idle: "Idle",
  inTransaction: "In transaction",
  failedTransaction: "Failed transaction",
  uncertain: "Outcome uncertain",
  disconnected: "Disconnected",
};

export const MODE_TEXT: Record<SqlTransactionMode, string> = {
  autoCommit: "Auto-commit",
  manual: "Manual",
};

// The back end's words for a session that is gone.
const DISCONNECTED_TEXT = "The database session is disconnected; transaction state cannot be confirmed.";

const PENDING_TEXT: Record<SqlTransactionAction, string> = {
  begin: "Beginning…",
  commit: "Committing…",
  rollback: "Rolling back…",
};

// How long a state read after a run waits for the run to let go of the
// editor's connection (MySQL, SQLite and SQL Server refuse reads while it
// is held), and how often it asks in that time.
const READ_RETRIES = 10;
const READ_RETRY_MS = 100;

// Bookkeeping keys tried past one that belongs to another generation.
const MAX_EPOCH_SKIPS = 100;

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export type Listener = () => void;

export class TransactionStore {
  readonly tabId: string;
  readonly profileId: string;
  // The editor as a person knows it (the tab's title), for quit reasons.
  label: string;
  // The mode asked for; the bookkeeping's once it has a state.
  mode: SqlTransactionMode = "autoCommit";
  // Which connection generation of this editor the bookkeeping key is for.
  epoch = 0;
  // The bookkeeping's last answer, and the session's last report.
  snapshot: SqlTransactionSnapshot | null = null;
  session: SqlEditorTransactionSnapshot | null = null;
  // The operation under way ("begin", "commit", "rollback", "mode",
  // "verify", "run", "sync"), or null.
  busy: string | null = null;
  // The last refusal or failure, as the back end worded it.
  error: string | null = null;
  // The session's explaining text of the last control or read (the
  // server's message, a confirmation, "Connection lost. ...").
  message: string | null = null;
  version = 0;
  // Set when the last session read found the editor on a new connection
  // generation while the old one still held a transaction.
  private lost = false;
  private listeners = new Set<Listener>();
  private queue: Promise<unknown> = Promise.resolve();

  constructor(tabId: string, profileId: string, label = tabId) {
    this.tabId = tabId;
    this.profileId = profileId;
    this.label = label;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
    anyChanged();
  }

  // The status shown: the bookkeeping's, idle before it has a state.
  get status(): SqlTransactionStatus {
    return this.snapshot?.status ?? "idle";
  }

  get pending(): SqlTransactionAction | null {
    return this.snapshot?.pendingAction ?? null;
  }

  // The words of the state, for the toolbar and the status bar.
  get statusText(): string {
    if (this.pending) return PENDING_TEXT[this.pending];
    return STATUS_TEXT[this.status];
  }

  // Whether each control may be offered now (the bookkeeping decides; these
  // only keep buttons from offering what it would refuse).
  get canBegin(): boolean {
    return this.busy === null && this.pending === null && this.status === "idle";
  }
  get canCommit(): boolean {
    return this.busy === null && this.pending === null && this.status === "inTransaction";
  }
  get canRollback(): boolean {
    return (
      this.busy === null &&
      this.pending === null &&
      (this.status === "inTransaction" || this.status === "failedTransaction")
    );
  }
  get canSwitchMode(): boolean {
    return this.busy === null && this.pending === null && (this.status === "idle" || this.status === "disconnected");
  }
  // Uncertain and disconnected end only by reading the session again.
  get needsVerify(): boolean {
    return this.status === "uncertain" || this.status === "disconnected";
  }

  // A transaction a quit would lose or leave in doubt.
  get holdsWork(): boolean {
    return (
      this.pending !== null ||
      this.status === "inTransaction" ||
      this.status === "failedTransaction" ||
      this.status === "uncertain"
    );
  }

  // Read afresh after an await (the status is not a constant across one).
  private isDisconnected(): boolean {
    return this.status === "disconnected";
  }

  private identity(): SqlTransactionIdentity {
    const snapshot = this.snapshot!;
    return snapshot.identity;
  }

  // The identity the editor's session knows: the run's editor id.
  private sessionIdentity(): SqlTransactionIdentity {
    return { editorId: this.tabId, profileId: this.profileId, generation: this.snapshot!.identity.generation };
  }

  // Operations run one at a time, in the order asked.
  private exclusive<T>(busy: string | null, work: () => Promise<T>): Promise<T> {
    const next = this.queue.then(async () => {
      if (busy) {
        this.busy = busy;
        this.changed();
      }
      try {
        return await work();
      } finally {
        if (busy) this.busy = null;
        this.changed();
      }
    });
    this.queue = next.catch(() => {});
    return next;
  }

  // The session read (generation and revision), the bookkeeping opened for
  // that generation, and the two made to agree. False (with the error
  // shown) when the profile cannot connect or the session cannot be read.
  private async ensure(mode: SqlTransactionMode = this.mode): Promise<boolean> {
    let session: SqlEditorTransactionSnapshot;
    try {
      await call("connect_saved_profile", { profileId: this.profileId });
      session = await call("get_editor_transaction", {
        request: { profileId: this.profileId, editorId: this.tabId },
      });
    } catch (error) {
      this.error = errorText(error);
      // The session went with an open transaction (the back end says how).
      if (errorCode(error) === "sql_transaction_disconnected" && this.snapshot && !this.isDisconnected()) {
        await this.markDisconnected();
      }
      return false;
    }
    return this.adopt(session, mode);
  }

  // Takes a session report: a new generation gets bookkeeping of its own
  // (in `mode`); then the bookkeeping is brought in line with it.
  private async adopt(session: SqlEditorTransactionSnapshot, mode: SqlTransactionMode = this.mode): Promise<boolean> {
    if (this.snapshot && this.snapshot.identity.generation !== session.identity.generation && this.holdsWork) {
      // The old session's transaction is gone with it: recorded as such,
      // and said (the session's words when it has any).
      this.message = null;
      await this.reread();
      if (!this.isDisconnected()) await this.markDisconnected();
      this.error = this.message ?? DISCONNECTED_TEXT;
      this.lost = true;
    }
    this.session = session;
    if (this.snapshot?.identity.generation !== session.identity.generation) {
      // A key already taken by another generation (an editor whose store
      // was made anew) is skipped.
      let epoch = this.snapshot ? this.epoch + 1 : this.epoch;
      for (let tries = 0; ; tries++, epoch++) {
        const identity = {
          editorId: bookkeepingEditorId(this.tabId, epoch),
          profileId: this.profileId,
          generation: session.identity.generation,
        };
        try {
          this.snapshot = await call("open_sql_transaction", { request: { identity, mode } });
          break;
        } catch (error) {
          if (errorCode(error) === "sql_transaction_identity_mismatch" && tries < MAX_EPOCH_SKIPS) continue;
          this.error = errorText(error);
          return false;
        }
      }
      this.epoch = epoch;
      this.mode = this.snapshot.mode;
    }
    return this.agree(session);
  }

  // Revalidates the bookkeeping with the session's status when they differ
  // or a control is still announced.
  private async agree(session: SqlEditorTransactionSnapshot): Promise<boolean> {
    if (!this.snapshot) return false;
    if (this.snapshot.status === session.status && this.snapshot.pendingAction === null) return true;
    try {
      this.snapshot = await call("revalidate_sql_transaction", {
        request: { identity: this.identity(), observation: observationOf(session.status) },
      });
      return true;
    } catch (error) {
      this.error = errorText(error);
      return false;
    }
  }

  // The session of the bookkeeping's generation read again; a session that
  // is gone marks the bookkeeping disconnected, one that cannot be read
  // makes it uncertain.
  private async reread(): Promise<void> {
    if (!this.snapshot) return;
    const generation = this.snapshot.identity.generation;
    try {
      const session = await call("get_editor_transaction", {
        request: { profileId: this.profileId, editorId: this.tabId, generation },
      });
      if (session.message) this.message = session.message;
      await this.agree(session);
      this.session = session;
    } catch (error) {
      const code = errorCode(error);
      const gone = code === "sql_transaction_disconnected" || code === "sql_transaction_identity_mismatch";
      try {
        this.snapshot = gone
          ? await call("mark_sql_transaction_disconnected", { request: { identity: this.identity() } })
          : await call("revalidate_sql_transaction", { request: { identity: this.identity(), observation: "unknown" } });
      } catch (second) {
        this.error = errorText(second);
      }
    }
  }

  // Sends an announced control to the session and records how it ended.
  // True when the server confirmed it.
  private async perform(action: SqlTransactionAction): Promise<boolean> {
    const expectedRevision = this.session?.revision ?? 0;
    let reply: SqlEditorTransactionSnapshot;
    try {
      reply = await call("control_editor_transaction", {
        request: { identity: this.sessionIdentity(), action, expectedRevision },
      });
    } catch (error) {
      this.error = errorText(error);
      await this.reread();
      return false;
    }
    this.session = reply;
    this.message = reply.message;
    const resolution = reply.resolution ?? "uncertain";
    if (resolution !== "confirmed") this.error = reply.message ?? STATUS_TEXT[reply.status];
    try {
      this.snapshot = await call("resolve_sql_transaction", {
        request: { identity: this.identity(), action, resolution },
      });
    } catch (error) {
      this.error = errorText(error);
    }
    await this.agree(reply);
    return resolution === "confirmed";
  }

  // Begin, Commit or Rollback, from the toolbar.
  control(action: SqlTransactionAction): Promise<boolean> {
    return this.exclusive(action, async () => {
      this.error = null;
      this.message = null;
      this.lost = false;
      if (!(await this.ensure())) return false;
      // A transaction lost with its connection is not what this control
      // was meant for: the user reads why and decides again.
      if (this.lost) return false;
      const announce =
        action === "begin" ? "begin_sql_transaction" : action === "commit" ? "commit_sql_transaction" : "rollback_sql_transaction";
      try {
        this.snapshot = await call(announce, { request: { identity: this.identity() } });
      } catch (error) {
        this.error = errorText(error);
        return false;
      }
      return this.perform(action);
    });
  }

  // Switches between auto-commit and manual; refused (with the back end's
  // words) while a transaction is open.
  setMode(mode: SqlTransactionMode): Promise<boolean> {
    return this.exclusive("mode", async () => {
      this.error = null;
      if (!(await this.ensure(mode))) return false;
      if (this.snapshot!.mode === mode) {
        this.mode = mode;
        return true;
      }
      try {
        this.snapshot = await call("set_sql_transaction_mode", { request: { identity: this.identity(), mode } });
        this.mode = mode;
        return true;
      } catch (error) {
        this.error = errorText(error);
        return false;
      }
    });
  }

  // Reads the session again: the way out of an uncertain state (the same
  // generation) or a disconnected one (a new session).
  verify(): Promise<void> {
    return this.exclusive("verify", async () => {
      this.error = null;
      if (this.snapshot && this.status !== "disconnected") {
        await this.reread();
        if (!this.isDisconnected()) return;
      }
      this.message = null;
      await this.ensure();
    });
  }

  // Asked before a run starts. Null lets it go ahead; otherwise the reason
  // it may not, as the back end worded it. In manual mode the first
  // statement of an idle editor begins the transaction here.
  beforeRun(): Promise<string | null> {
    if (!this.snapshot && this.mode === "autoCommit") return Promise.resolve(null);
    return this.exclusive("run", async () => {
      this.error = null;
      if (this.mode === "manual" && !(await this.ensure())) return this.error ?? DISCONNECTED_TEXT;
      try {
        this.snapshot = await call("prepare_sql_transaction_statement", { request: { identity: this.identity() } });
      } catch (error) {
        this.error = errorText(error);
        return this.error;
      }
      if (this.snapshot.pendingAction === "begin") {
        this.message = null;
        if (!(await this.perform("begin"))) return this.error ?? STATUS_TEXT[this.status];
      }
      return null;
    });
  }

  // Told after a run ended: a failed statement is reported, then the
  // session's state is read and taken over.
  afterRun(failedStatement: boolean): Promise<void> {
    return this.exclusive("sync", async () => {
      if (this.snapshot && failedStatement) {
        try {
          this.snapshot = await call("report_sql_transaction_statement_failure", {
            request: { identity: this.identity() },
          });
        } catch {
          // Refused while uncertain or disconnected: the read below decides.
        }
      }
      await this.peek();
    });
  }

  // Reads the session without opening one; retries while the run that just
  // ended still holds the editor's connection.
  private async peek(): Promise<void> {
    let session: SqlEditorTransactionSnapshot | null = null;
    for (let attempt = 0; ; attempt++) {
      try {
        session = await call("peek_editor_transaction", {
          request: { profileId: this.profileId, editorId: this.tabId },
        });
        break;
      } catch (error) {
        const code = errorCode(error);
        if (code === "sql_transaction_invalid_state" && attempt + 1 < READ_RETRIES) {
          await sleep(READ_RETRY_MS);
          continue;
        }
        if (code === "sql_transaction_disconnected" && this.snapshot && this.status !== "disconnected") {
          await this.markDisconnected();
        }
        return;
      }
    }
    if (session === null) {
      // No session: whatever was open went with it.
      if (this.snapshot && this.status !== "idle" && this.status !== "disconnected") await this.markDisconnected();
      return;
    }
    // An editor nobody switched to transactions gets bookkeeping only once
    // its session holds one (a BEGIN typed in auto-commit mode).
    if (!this.snapshot && session.status === "idle") {
      this.session = session;
      return;
    }
    await this.adopt(session);
  }

  private async markDisconnected(): Promise<void> {
    try {
      this.snapshot = await call("mark_sql_transaction_disconnected", { request: { identity: this.identity() } });
    } catch (error) {
      this.error = errorText(error);
    }
  }

  // The profile's connection changed ("profile-connection-changed"): gone
  // offline, the editor's session and its transaction are gone; back
  // online, the session is read again.
  connectionChanged(state: string): Promise<void> {
    if (!this.snapshot) return Promise.resolve();
    return this.exclusive("sync", async () => {
      if (state === "offline") {
        if (this.status === "disconnected") return;
        await this.reread();
        if (!this.isDisconnected()) await this.markDisconnected();
        return;
      }
      await this.peek();
    });
  }
}

// One store per editor tab, kept outside React.
const stores = new Map<string, TransactionStore>();
let unregisterGuard: (() => void) | null = null;

// Told of any change of any editor's transaction (the status bar follows
// whichever tab is active).
const anyListeners = new Set<Listener>();
let anyVersion = 0;

function anyChanged(): void {
  anyVersion++;
  for (const listener of [...anyListeners]) listener();
}

export function subscribeTransactions(listener: Listener): () => void {
  anyListeners.add(listener);
  return () => {
    anyListeners.delete(listener);
  };
}

export function transactionsVersion(): number {
  return anyVersion;
}

export function transactionStore(tabId: string, profileId: string, label?: string): TransactionStore {
  let store = stores.get(tabId);
  if (!store || store.profileId !== profileId) {
    store = new TransactionStore(tabId, profileId, label);
    stores.set(tabId, store);
    queueMicrotask(anyChanged);
  }
  if (label) store.label = label;
  unregisterGuard ??= registerQuitGuard(() => transactionQuitReasons([...stores.values()]));
  return store;
}

export function existingTransactionStore(tabId: string | null): TransactionStore | null {
  return tabId ? (stores.get(tabId) ?? null) : null;
}

// Puts a mounted editor's store (back) in the table.
export function keepTransactionStore(store: TransactionStore): void {
  if (stores.get(store.tabId) === store) return;
  stores.set(store.tabId, store);
  anyChanged();
}

export function dropTransactionStore(tabId: string): void {
  if (stores.delete(tabId)) anyChanged();
}

// The reasons to ask before quitting: every editor whose transaction is
// open, failed, uncertain or mid-control.
export function transactionQuitReasons(editors: TransactionStore[]): string[] {
  const reasons: string[] = [];
  for (const editor of editors) {
    if (!editor.holdsWork) continue;
    const what =
      editor.pending !== null
        ? "A transaction control still under way"
        : editor.status === "failedTransaction"
          ? "A failed transaction, not yet rolled back,"
          : editor.status === "uncertain"
            ? "A transaction whose outcome is uncertain"
            : "An open transaction";
    reasons.push(`${what} in “${editor.label}”`);
  }
  return reasons;
}
