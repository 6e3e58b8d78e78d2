// Runs an editor tab's SQL through the back end: connect the tab's profile,
// prepare the plan, ask for confirmation of high-risk statements, start the
// run on a channel, acknowledge each batch once the grid has drawn it, and
// cancel. The tab's RunStore holds what the user sees.
import { call, Channel, errorText } from "../bridge/commands";
import type {
  CompletionSnapshot,
  PreparedSqlPlan,
  SqlExecutionScope,
  SqlRunMessage,
} from "../bridge/sqlRunTypes";
import { atNextFrame, prepareErrorMarks, type RunStore } from "./sqlRun";
import { runLimits, settingsStore } from "./settings";

// Rows one run shows at most.
export const MAX_ROWS = 1_000_000;
// Rows per batch asked for: the largest size the back end offers, so that a
// long result costs few messages and acknowledgements.
export const BATCH_SIZE = 5000;

export interface RunRequest {
  tabId: string;
  profileId: string;
  // The submitted text and where it starts in the document.
  sql: string;
  base: number;
  docLength: number;
  scope: SqlExecutionScope;
  cursorOffset?: number;
  // Asked when the plan holds high-risk statements; true runs them.
  confirm: (plan: PreparedSqlPlan, sql: string) => Promise<boolean>;
  // The editor's transaction: asked just before the start (a text refuses
  // the run), told when the run has ended (or failed to prepare or start)
  // and whether a statement failed.
  transaction?: {
    beforeRun(): Promise<string | null>;
    afterRun(failedStatement: boolean): Promise<void>;
  };
}

// Called once the grid has drawn what arrived; acknowledges the sequences
// waiting since the last call.
type AfterPaint = (done: () => void) => void;

// The next frame, or a moment later when no frame comes (a minimized window
// draws nothing, and an unacknowledged run would wait for it).
const nextFrame: AfterPaint = atNextFrame;

const channels = new WeakMap<RunStore, { close(): void }>();

export async function runSql(store: RunStore, request: RunRequest, afterPaint: AfterPaint = nextFrame): Promise<void> {
  // One run at a time per tab, a question waiting for its answer included.
  if (store.running || store.phase === "confirming") return;
  channels.get(store)?.close();
  store.begin(request.base, request.docLength, performance.now());
  try {
    await call("connect_saved_profile", { profileId: request.profileId });
  } catch (error) {
    store.fail(errorText(error), performance.now());
    return;
  }
  if (stopAsked(store)) return;
  store.setPhase("preparing");
  let plan: PreparedSqlPlan;
  try {
    plan = await call("prepare_sql", {
      request: {
        editorId: request.tabId,
        profileId: request.profileId,
        sql: request.sql,
        scope: request.scope,
        cursorOffset: request.cursorOffset ?? null,
        // The time limits of the settings, once they have loaded.
        ...runLimits(settingsStore.get().saved),
      },
    });
  } catch (error) {
    const message = errorText(error);
    store.fail(message, performance.now(), prepareErrorMarks(message, request.sql, request.base, request.docLength));
    // A lost editor connection shows here first: the state is read again.
    void request.transaction?.afterRun(false);
    return;
  }
  store.plan = plan;
  if (stopAsked(store)) return;
  let approved = false;
  if (plan.requiresConfirmation) {
    store.setPhase("confirming");
    approved = await request.confirm(plan, request.sql);
    if (!approved) {
      store.setPhase("cancelled");
      return;
    }
    store.setPhase("preparing");
  }
  const refusal = request.transaction ? await request.transaction.beforeRun() : null;
  if (refusal !== null) {
    store.fail(refusal, performance.now());
    return;
  }

  const waiting: number[] = [];
  let scheduled = false;
  const ack = (sequence: number) => {
    const { jobId, generation } = store;
    if (jobId === null || generation === null) return;
    call("ack_sql_query_batch", { request: { jobId, generation, sequence } }).catch(() => {});
  };
  const acknowledge = () => {
    scheduled = false;
    for (const sequence of waiting.splice(0)) ack(sequence);
  };
  // Messages that arrive before the start reply are held until it comes.
  const early: SqlRunMessage[] = [];
  const onMessage = (message: SqlRunMessage) => {
    if (store.jobId === null) {
      early.push(message);
      return;
    }
    const sequence = store.apply(message, performance.now());
    // Rows out of sight need no paint first and are acknowledged at once, so
    // a long result streams at the pace of the bridge; rows on screen wait
    // for the frame that draws them.
    if (sequence !== null && message.event === "batch" && !store.onScreen(message.payload)) ack(sequence);
    else if (sequence !== null) {
      waiting.push(sequence);
      if (!scheduled) {
        scheduled = true;
        afterPaint(acknowledge);
      }
    }
    if (message.event !== "batch") {
      channel.close();
      channels.delete(store);
      const failed = message.event !== "complete" || (message.payload.statements ?? []).some((s) => s.status === "failed");
      void request.transaction?.afterRun(failed);
    }
  };
  const channel = new Channel<SqlRunMessage>(onMessage);
  channels.set(store, channel);
  try {
    const started = await call("start_sql_query", {
      request: { planId: plan.planId, approved, maxRows: MAX_ROWS, batchSize: BATCH_SIZE },
      channel,
    });
    store.started(started.jobId, started.generation);
    for (const message of early.splice(0)) onMessage(message);
    // Cancelled while the start was on its way: the job goes at once.
    if (store.cancelRequested && store.phase === "running") void cancelRun(store);
  } catch (error) {
    channel.close();
    channels.delete(store);
    store.fail(errorText(error), performance.now());
    void request.transaction?.afterRun(false);
  }
}

// A cancel asked for before the run had a job ends it here.
function stopAsked(store: RunStore): boolean {
  if (!store.cancelRequested) return false;
  store.setPhase("cancelled");
  return true;
}

// Cancels the tab's run in whatever step it is: a run still connecting or
// preparing stops before it starts a job, one starting cancels its job as
// soon as it has one.
export async function cancelRun(store: RunStore): Promise<void> {
  if (store.running) store.cancelRequested = true;
  const { jobId, generation } = store;
  if (store.phase !== "running" || jobId === null || generation === null) return;
  try {
    await call("cancel_sql", { request: { jobId, generation } });
  } catch {
    // The run's own end message tells the outcome.
  }
}

// The table and column names the editor completes, by engine; SQLite's come
// from the tab's own editor session, which exists once the tab has run.
export async function completionNames(
  engine: string,
  profileId: string,
  editorId: string,
  generation: string | null,
): Promise<CompletionSnapshot | null> {
  try {
    if (engine === "sqlite") {
      if (generation === null) return null;
      return await call("list_sqlite_editor_completion", { identity: { editorId, profileId, generation } });
    }
    return await call("list_postgres_completion", { profileId });
  } catch {
    return null;
  }
}

// The engine of a saved profile, from the connection tree.
export async function profileEngine(profileId: string): Promise<string | null> {
  try {
    const tree = await call("list_connection_tree");
    for (const workspace of tree.workspaces ?? [])
      for (const environment of workspace.environments ?? [])
        for (const profile of environment.connections ?? []) if (profile.id === profileId) return profile.engine;
  } catch {
    // No engine: the editor keeps standard SQL.
  }
  return null;
}
