// An editor's transaction against a stand-in bridge that answers as the back
// end does: the order of the two command families (bookkeeping and the
// editor's session), what is sent (identities, expected revisions), how
// refusals, failed controls, lost connections and new generations end up in
// the state shown, the implicit begin of manual mode, the hooks in a run,
// and the quit reasons.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type {
  SqlEditorTransactionSnapshot,
  SqlTransactionSnapshot,
  SqlTransactionStatus,
} from "../bridge/commands";
import type { SqlRunMessage } from "../bridge/sqlRunTypes";

type Args = Record<string, unknown>;
const calls: { name: string; args: Args }[] = [];
const answers = new Map<string, (args: Args) => unknown>();
let channel: { onmessage: (m: SqlRunMessage) => void } | null = null;

vi.mock("../bridge/commands", () => ({
  call: async (name: string, args: Args) => {
    calls.push({ name, args });
    const answer = answers.get(name);
    if (!answer) return null;
    return answer(args);
  },
  errorText: (error: unknown) => (typeof error === "string" ? error : (error as { message: string }).message),
  Channel: class {
    onmessage: (m: SqlRunMessage) => void;
    constructor(onmessage: (m: SqlRunMessage) => void) {
      this.onmessage = onmessage;
      channel = this;
    }
    close() {}
  },
}));

const { TransactionStore, transactionQuitReasons, transactionStore, dropTransactionStore } = await import("./transaction");
const { quitReasons } = await import("./quitGuards");
const { runSql } = await import("./sqlRunner");
const { RunStore } = await import("./sqlRun");

const INVALID = { code: "sql_transaction_invalid_state", message: "That transaction control is not valid for the current transaction state." };
const DISCONNECTED = {
  code: "sql_transaction_disconnected",
  message: "The database session is disconnected; transaction state cannot be confirmed.",
};
const BUSY = {
  code: "sql_transaction_invalid_state",
  message: "A SQLite editor is still running. Finish or cancel its query before closing the editor or changing the connection.",
};

function session(
  status: SqlTransactionStatus,
  revision: number,
  extra: Partial<SqlEditorTransactionSnapshot> = {},
  generation = "gen-1",
): SqlEditorTransactionSnapshot {
  return {
    protocolVersion: 1,
    identity: { editorId: "tab-1", profileId: "p", generation },
    status,
    revision,
    resolution: null,
    message: null,
    ...extra,
  };
}

// A bookkeeping answer for the identity the call carried.
function book(args: Args, changes: Partial<SqlTransactionSnapshot>): SqlTransactionSnapshot {
  const request = args.request as { identity: SqlTransactionSnapshot["identity"]; mode?: "autoCommit" | "manual" };
  return {
    protocolVersion: 1,
    identity: request.identity,
    mode: request.mode ?? "autoCommit",
    status: "idle",
    pendingAction: null,
    lastAction: null,
    lastResolution: null,
    revision: 1,
    ...changes,
  };
}

const names = () => calls.map((c) => c.name);
const argsOf = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args.request as Args);
const reject = (error: unknown) => () => Promise.reject(error);

beforeEach(() => {
  calls.length = 0;
  answers.clear();
  channel = null;
  answers.set("connect_saved_profile", () => ({ profileId: "p", state: "connected", message: null }));
  answers.set("get_editor_transaction", () => session("idle", 0));
  answers.set("open_sql_transaction", (args) => book(args, {}));
  answers.set("begin_sql_transaction", (args) => book(args, { pendingAction: "begin", revision: 2 }));
  answers.set("commit_sql_transaction", (args) => book(args, { status: "inTransaction", pendingAction: "commit" }));
  answers.set("rollback_sql_transaction", (args) =>
    book(args, { status: "failedTransaction", pendingAction: "rollback" }),
  );
  answers.set("resolve_sql_transaction", (args) => {
    const { action, resolution } = args.request as { action: string; resolution: string };
    const status =
      resolution === "confirmed" ? (action === "begin" ? "inTransaction" : "idle") : resolution === "failed" ? "failedTransaction" : resolution;
    return book(args, { status: status as SqlTransactionStatus, lastAction: action as "begin", revision: 3 });
  });
  answers.set("revalidate_sql_transaction", (args) => {
    const observation = (args.request as { observation: string }).observation;
    return book(args, { status: (observation === "unknown" ? "uncertain" : observation) as SqlTransactionStatus, revision: 9 });
  });
  answers.set("mark_sql_transaction_disconnected", (args) =>
    book(args, { status: "disconnected", lastResolution: "disconnected", revision: 9 }),
  );
});

describe("Begin, Commit and Rollback", () => {
  it("reads the session, opens the bookkeeping for its generation, announces, then controls at the session's revision", async () => {
    answers.set("get_editor_transaction", () => session("idle", 4));
    answers.set("control_editor_transaction", () => session("inTransaction", 5, { resolution: "confirmed" }));
    const store = new TransactionStore("tab-1", "p");
    expect(await store.control("begin")).toBe(true);

    expect(names()).toEqual([
      "connect_saved_profile",
      "get_editor_transaction",
      "open_sql_transaction",
      "begin_sql_transaction",
      "control_editor_transaction",
      "resolve_sql_transaction",
    ]);
    const identity = { editorId: "tab-1", profileId: "p", generation: "gen-1" };
    expect(argsOf("get_editor_transaction")[0]).toEqual({ profileId: "p", editorId: "tab-1" });
    expect(argsOf("open_sql_transaction")[0]).toEqual({ identity, mode: "autoCommit" });
    expect(argsOf("control_editor_transaction")[0]).toEqual({ identity, action: "begin", expectedRevision: 4 });
    expect(argsOf("resolve_sql_transaction")[0]).toEqual({ identity, action: "begin", resolution: "confirmed" });
    expect(store.status).toBe("inTransaction");
    expect(store.error).toBeNull();
    expect(store.canCommit && store.canRollback && !store.canBegin && !store.canSwitchMode).toBe(true);
  });

  it.each([
    {
      what: "a commit the server refuses shows its message and the status it reads back",
      action: "commit" as const,
      reply: session("failedTransaction", 6, { resolution: "failed", message: "deferred constraint violated" }),
      error: "deferred constraint violated",
      status: "failedTransaction",
      revalidated: false,
    },
    {
      what: "a commit of a failed PostgreSQL transaction ends it: the session's idle wins over the resolution",
      action: "commit" as const,
      reply: session("idle", 6, { resolution: "failed", message: "current transaction is aborted" }),
      error: "current transaction is aborted",
      status: "idle",
      revalidated: true,
    },
    {
      what: "a rollback that timed out is uncertain and says so",
      action: "rollback" as const,
      reply: session("uncertain", 6, {
        resolution: "uncertain",
        message: "Transaction action timed out. Reconnect and verify its outcome before retrying.",
      }),
      error: "Transaction action timed out. Reconnect and verify its outcome before retrying.",
      status: "uncertain",
      revalidated: false,
    },
    {
      what: "a commit whose connection went away reports disconnected after the uncertain resolution",
      action: "commit" as const,
      reply: session("disconnected", 6, {
        resolution: "uncertain",
        message: "The database connection was lost. Reconnect and verify any write outcome before retrying.",
      }),
      error: "The database connection was lost. Reconnect and verify any write outcome before retrying.",
      status: "disconnected",
      revalidated: true,
    },
  ])("$what", async ({ action, reply, error, status, revalidated }) => {
    answers.set("get_editor_transaction", () => session("inTransaction", 5));
    answers.set("control_editor_transaction", () => reply);
    const store = new TransactionStore("tab-1", "p");
    expect(await store.control(action)).toBe(false);
    expect(store.error).toBe(error);
    expect(store.status).toBe(status);
    expect(argsOf("resolve_sql_transaction")[0]).toMatchObject({ action, resolution: reply.resolution });
    // After the control (the first read already brought the new bookkeeping in line).
    const afterControl = names().slice(names().indexOf("control_editor_transaction"));
    expect(afterControl.includes("revalidate_sql_transaction")).toBe(revalidated);
    expect(store.pending).toBeNull();
  });

  it("a control the bookkeeping refuses never reaches the session", async () => {
    answers.set("commit_sql_transaction", reject(INVALID));
    const store = new TransactionStore("tab-1", "p");
    expect(await store.control("commit")).toBe(false);
    expect(store.error).toBe(INVALID.message);
    expect(names()).not.toContain("control_editor_transaction");
  });

  it("a control the session refuses is shown as worded, and the announced control is cleared from the session's state", async () => {
    answers.set("control_editor_transaction", reject({ code: "connection_locked", message: "This connection is locked and only read-only SQL can run." }));
    const store = new TransactionStore("tab-1", "p");
    expect(await store.control("begin")).toBe(false);
    expect(store.error).toBe("This connection is locked and only read-only SQL can run.");
    // Read again for that generation, and fed back into the bookkeeping.
    expect(argsOf("get_editor_transaction")[1]).toEqual({ profileId: "p", editorId: "tab-1", generation: "gen-1" });
    expect(argsOf("revalidate_sql_transaction")[0]).toMatchObject({ observation: "idle" });
    expect(store.status).toBe("idle");
    expect(store.pending).toBeNull();
    expect(store.canBegin).toBe(true);
  });

  it.each([
    { what: "a session gone since", error: DISCONNECTED, expected: "disconnected", via: "mark_sql_transaction_disconnected" },
    { what: "a session that cannot be read", error: BUSY, expected: "uncertain", via: "revalidate_sql_transaction" },
  ])("after a refused control, $what leaves the state $expected", async ({ error, expected, via }) => {
    let reads = 0;
    answers.set("get_editor_transaction", () => (reads++ === 0 ? session("idle", 0) : Promise.reject(error)));
    answers.set("control_editor_transaction", reject(INVALID));
    const store = new TransactionStore("tab-1", "p");
    await store.control("begin");
    expect(names().at(-1)).toBe(via);
    expect(store.status).toBe(expected);
    expect(store.needsVerify).toBe(true);
  });

  it.each([
    { what: "the session settles it", reads: [() => session("idle", 2)], status: "idle", generation: "gen-1" },
    {
      what: "the session is gone: a new one is read",
      reads: [reject(DISCONNECTED), () => session("idle", 0, {}, "gen-2")],
      status: "idle",
      generation: "gen-2",
    },
    { what: "the session still cannot tell", reads: [() => session("uncertain", 2)], status: "uncertain", generation: "gen-1" },
  ])("Verify after an uncertain outcome: $what", async ({ reads, status, generation }) => {
    answers.set("get_editor_transaction", () => session("inTransaction", 1));
    answers.set("control_editor_transaction", () =>
      session("uncertain", 2, { resolution: "uncertain", message: "Transaction action timed out. Reconnect and verify its outcome before retrying." }),
    );
    const store = new TransactionStore("tab-1", "p");
    await store.control("commit");
    expect(store.status).toBe("uncertain");
    expect(store.canCommit || store.canRollback || store.canBegin).toBe(false);
    const queue = [...reads];
    answers.set("get_editor_transaction", () => queue.shift()!());
    await store.verify();
    expect(queue).toEqual([]);
    expect(store.status).toBe(status);
    expect(store.snapshot?.identity.generation).toBe(generation);
    expect(store.error).toBeNull();
  });

  it("a profile that cannot connect stops before any bookkeeping", async () => {
    answers.set("connect_saved_profile", reject({ code: "connection_failed", message: "password authentication failed" }));
    const store = new TransactionStore("tab-1", "p");
    expect(await store.control("begin")).toBe(false);
    expect(store.error).toBe("password authentication failed");
    expect(names()).toEqual(["connect_saved_profile"]);
  });

  it("two controls asked at once run one after the other, the second at the revision the first left", async () => {
    let revision = 0;
    answers.set("get_editor_transaction", () => session(revision === 0 ? "idle" : "inTransaction", revision));
    answers.set("control_editor_transaction", (args) => {
      revision++;
      const action = (args.request as { action: string }).action;
      return session(action === "begin" ? "inTransaction" : "idle", revision, { resolution: "confirmed" });
    });
    const store = new TransactionStore("tab-1", "p");
    const both = Promise.all([store.control("begin"), store.control("commit")]);
    expect(store.busy).toBeNull(); // queued: it starts on the next turn
    expect(await both).toEqual([true, true]);
    expect(argsOf("control_editor_transaction").map((r) => [r.action, r.expectedRevision])).toEqual([
      ["begin", 0],
      ["commit", 1],
    ]);
    expect(store.status).toBe("idle");
  });
});

describe("the mode", () => {
  it("a first switch opens the bookkeeping in that mode; a refusal keeps the old mode and shows why", async () => {
    const store = new TransactionStore("tab-1", "p");
    expect(await store.setMode("manual")).toBe(true);
    expect(argsOf("open_sql_transaction")[0]).toMatchObject({ mode: "manual" });
    expect(names()).not.toContain("set_sql_transaction_mode");
    expect(store.mode).toBe("manual");

    answers.set("set_sql_transaction_mode", reject(INVALID));
    expect(await store.setMode("autoCommit")).toBe(false);
    expect(store.mode).toBe("manual");
    expect(store.error).toBe(INVALID.message);
  });
});

describe("before and after a run", () => {
  it("an auto-commit editor without bookkeeping costs no call before its run", async () => {
    const store = new TransactionStore("tab-1", "p");
    expect(await store.beforeRun()).toBeNull();
    expect(calls).toEqual([]);
  });

  it("in manual mode the first statement begins the transaction on the session before the run goes ahead", async () => {
    answers.set("open_sql_transaction", (args) => book(args, { mode: "manual" }));
    answers.set("prepare_sql_transaction_statement", (args) => book(args, { mode: "manual", pendingAction: "begin" }));
    answers.set("control_editor_transaction", () => session("inTransaction", 1, { resolution: "confirmed" }));
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("manual");
    calls.length = 0;
    expect(await store.beforeRun()).toBeNull();
    expect(names()).toEqual([
      "connect_saved_profile",
      "get_editor_transaction",
      "prepare_sql_transaction_statement",
      "control_editor_transaction",
      "resolve_sql_transaction",
    ]);
    expect(argsOf("control_editor_transaction")[0]).toMatchObject({ action: "begin", expectedRevision: 0 });
    expect(store.status).toBe("inTransaction");
  });

  it.each([
    {
      what: "the bookkeeping refuses the statement (a failed transaction)",
      prepare: reject(INVALID),
      control: undefined,
      refusal: INVALID.message,
    },
    {
      what: "the implicit begin fails on the server",
      prepare: (args: Args) => book(args, { mode: "manual", pendingAction: "begin" }),
      control: () => session("idle", 1, { resolution: "failed", message: "cannot begin: read-only standby" }),
      refusal: "cannot begin: read-only standby",
    },
  ])("the run is refused when $what", async ({ prepare, control, refusal }) => {
    answers.set("open_sql_transaction", (args) => book(args, { mode: "manual" }));
    answers.set("prepare_sql_transaction_statement", prepare);
    if (control) answers.set("control_editor_transaction", control);
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("manual");
    expect(await store.beforeRun()).toBe(refusal);
  });

  it("after a failed statement the failure is reported, then the session's state is read (waiting out a busy editor) and taken over", async () => {
    answers.set("get_editor_transaction", () => session("inTransaction", 1));
    answers.set("open_sql_transaction", (args) => book(args, { status: "inTransaction" }));
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("autoCommit");
    answers.set("report_sql_transaction_statement_failure", (args) => book(args, { status: "failedTransaction" }));
    let peeks = 0;
    // MySQL: the failed INSERT left the transaction open, once the run lets go.
    answers.set("peek_editor_transaction", () => (peeks++ < 2 ? Promise.reject(BUSY) : session("inTransaction", 2)));
    calls.length = 0;
    await store.afterRun(true);
    expect(names()).toEqual([
      "report_sql_transaction_statement_failure",
      "peek_editor_transaction",
      "peek_editor_transaction",
      "peek_editor_transaction",
      "revalidate_sql_transaction",
    ]);
    expect(argsOf("revalidate_sql_transaction")[0]).toMatchObject({ observation: "inTransaction" });
    expect(store.status).toBe("inTransaction");
  });

  it("a session reopened under a new generation loses the open transaction and continues under bookkeeping of its own, in the same mode", async () => {
    answers.set("get_editor_transaction", () => session("inTransaction", 1));
    answers.set("open_sql_transaction", (args) => book(args, { status: "inTransaction", mode: "manual" }));
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("manual");
    answers.set("peek_editor_transaction", () => session("idle", 0, {}, "gen-2"));
    // The old generation's read: lost with its connection.
    answers.set("get_editor_transaction", () => session("disconnected", 0, { message: "Connection lost. Reconnect to continue." }));
    answers.set("open_sql_transaction", (args) => book(args, {}));
    calls.length = 0;
    await store.afterRun(false);
    expect(names()).toEqual([
      "peek_editor_transaction",
      "get_editor_transaction",
      "revalidate_sql_transaction",
      "open_sql_transaction",
    ]);
    expect(argsOf("get_editor_transaction")[0]).toEqual({ profileId: "p", editorId: "tab-1", generation: "gen-1" });
    expect(argsOf("revalidate_sql_transaction")[0]).toEqual({
      identity: { editorId: "tab-1", profileId: "p", generation: "gen-1" },
      observation: "disconnected",
    });
    expect(argsOf("open_sql_transaction")[0]).toEqual({
      identity: { editorId: "tab-1#1", profileId: "p", generation: "gen-2" },
      mode: "manual",
    });
    expect(store.status).toBe("idle");
    expect(store.error).toBe("Connection lost. Reconnect to continue.");
  });

  it("a Commit that finds the editor on a new connection stops there and says the transaction was lost", async () => {
    answers.set("get_editor_transaction", () => session("inTransaction", 1));
    answers.set("open_sql_transaction", (args) => book(args, { status: "inTransaction" }));
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("autoCommit");
    let reads = 0;
    answers.set("get_editor_transaction", (args) => {
      reads++;
      // The new session for the plain read; the old generation is gone.
      if ((args.request as { generation?: string }).generation === "gen-1") return Promise.reject(DISCONNECTED);
      return session("idle", 0, {}, "gen-2");
    });
    answers.set("open_sql_transaction", (args) => book(args, {}));
    calls.length = 0;
    expect(await store.control("commit")).toBe(false);
    expect(reads).toBe(2);
    expect(names()).not.toContain("commit_sql_transaction");
    expect(names()).not.toContain("control_editor_transaction");
    expect(names()).toContain("mark_sql_transaction_disconnected");
    expect(store.error).toBe(DISCONNECTED.message);
    expect(store.status).toBe("idle");
  });

  it("a session read refused because the connection went with the transaction marks the editor disconnected, in the back end's words", async () => {
    answers.set("get_editor_transaction", () => session("inTransaction", 1));
    answers.set("open_sql_transaction", (args) => book(args, { status: "inTransaction" }));
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("autoCommit");
    const lost = {
      code: "sql_transaction_disconnected",
      message:
        "The database connection was lost while a transaction was open, so its uncommitted changes were rolled back. Run again to reconnect.",
    };
    answers.set("get_editor_transaction", reject(lost));
    expect(await store.control("commit")).toBe(false);
    expect(store.error).toBe(lost.message);
    expect(store.status).toBe("disconnected");
    expect(store.needsVerify).toBe(true);
    expect(names()).not.toContain("commit_sql_transaction");
  });

  it("a store made anew for an editor skips bookkeeping keys that belong to another generation", async () => {
    answers.set("open_sql_transaction", (args) => {
      const identity = (args.request as { identity: { editorId: string } }).identity;
      return identity.editorId === "tab-1#2" ? book(args, {}) : Promise.reject({ code: "sql_transaction_identity_mismatch", message: "x" });
    });
    const store = new TransactionStore("tab-1", "p");
    expect(await store.setMode("autoCommit")).toBe(true);
    expect(argsOf("open_sql_transaction").map((r) => (r.identity as { editorId: string }).editorId)).toEqual([
      "tab-1",
      "tab-1#1",
      "tab-1#2",
    ]);
  });

  it("a BEGIN typed in an auto-commit editor shows once its session reports the open transaction", async () => {
    const store = new TransactionStore("tab-1", "p");
    answers.set("peek_editor_transaction", () => session("idle", 0));
    await store.afterRun(false);
    expect(names()).toEqual(["peek_editor_transaction"]);
    answers.set("peek_editor_transaction", () => session("inTransaction", 1));
    await store.afterRun(false);
    expect(names().slice(1)).toEqual(["peek_editor_transaction", "open_sql_transaction", "revalidate_sql_transaction"]);
    expect(store.status).toBe("inTransaction");
  });

  it("going offline marks the editor disconnected with the session's own words about the lost transaction", async () => {
    answers.set("get_editor_transaction", () => session("inTransaction", 1));
    answers.set("open_sql_transaction", (args) => book(args, { status: "inTransaction" }));
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("autoCommit");
    answers.set("get_editor_transaction", () =>
      session("disconnected", 0, { message: "Connection lost. Reconnect to continue." }),
    );
    await store.connectionChanged("offline");
    expect(store.status).toBe("disconnected");
    expect(store.message).toBe("Connection lost. Reconnect to continue.");
    // Reconnecting reads a new session.
    answers.set("get_editor_transaction", () => session("idle", 0, {}, "gen-2"));
    await store.verify();
    expect(store.status).toBe("idle");
    expect(store.snapshot?.identity).toEqual({ editorId: "tab-1#1", profileId: "p", generation: "gen-2" });
  });
});

describe("the run's hooks", () => {
  const plan = { planId: "plan-1", editorId: "tab-1", profileId: "p", statements: [], requiresConfirmation: false };
  const outcome = (status: "completed" | "failed") => ({
    protocolVersion: 2,
    jobId: "job-1",
    generation: "gen-1",
    sequence: 1,
    elapsedMs: 3,
    statements: [{ statementId: "s1", startOffset: 0, endOffset: 8, status, elapsedMs: 1, rowsAffected: null, columns: [], resultSets: [], notices: [], message: null }],
    rowLimitReached: false,
    rowLimitStoppedOnServer: false,
  });

  function runRequest(transaction: { beforeRun(): Promise<string | null>; afterRun(failed: boolean): Promise<void> }) {
    return { tabId: "tab-1", profileId: "p", sql: "SELECT 1", base: 0, docLength: 8, scope: "script" as const, confirm: async () => true, transaction };
  }

  it.each([
    { what: "prepare", failing: "prepare_sql" },
    { what: "start", failing: "start_sql_query" },
  ])("a run that fails to $what has the state read again (a lost connection shows there first)", async ({ failing }) => {
    answers.set("prepare_sql", () => plan);
    answers.set(failing, reject({ code: "sql_transaction_disconnected", message: "The database connection was lost. Run again to reconnect." }));
    const told: boolean[] = [];
    const run = new RunStore();
    await runSql(run, runRequest({ beforeRun: async () => null, afterRun: async (f) => void told.push(f) }));
    expect(run.error).toBe("The database connection was lost. Run again to reconnect.");
    expect(told).toEqual([false]);
  });

  it("a peek that finds no session marks an open transaction disconnected", async () => {
    answers.set("get_editor_transaction", () => session("inTransaction", 1));
    answers.set("open_sql_transaction", (args) => book(args, { status: "inTransaction" }));
    const store = new TransactionStore("tab-1", "p");
    await store.setMode("autoCommit");
    answers.set("peek_editor_transaction", () => null);
    await store.afterRun(false);
    expect(store.status).toBe("disconnected");
  });

  it("a refusal before the start fails the run with its text and starts nothing", async () => {
    answers.set("prepare_sql", () => plan);
    const run = new RunStore();
    await runSql(run, runRequest({ beforeRun: async () => INVALID.message, afterRun: async () => {} }));
    expect(run.phase).toBe("failed");
    expect(run.error).toBe(INVALID.message);
    expect(names()).not.toContain("start_sql_query");
  });

  it.each([
    { event: "complete" as const, status: "completed" as const, failed: false },
    { event: "failed" as const, status: "failed" as const, failed: true },
  ])("the end of the run ($event) tells whether a statement failed", async ({ event, status, failed }) => {
    answers.set("prepare_sql", () => plan);
    answers.set("start_sql_query", () => ({ protocolVersion: 2, jobId: "job-1", generation: "gen-1", editorId: "tab-1", profileId: "p" }));
    const told: boolean[] = [];
    const run = new RunStore();
    await runSql(run, runRequest({ beforeRun: async () => null, afterRun: async (f) => void told.push(f) }));
    expect(told).toEqual([]);
    channel!.onmessage({ event, payload: outcome(status) });
    expect(told).toEqual([failed]);
  });
});

describe("quit reasons", () => {
  it("names every editor whose transaction is open, failed, uncertain or mid-control, and no other", () => {
    const cases: [string, Partial<SqlTransactionSnapshot> | null, string | null][] = [
      ["Query 1", null, null],
      ["Query 2", { status: "idle" }, null],
      ["Query 3", { status: "disconnected" }, null],
      ["Local PG", { status: "inTransaction" }, 'An open transaction in “Local PG”'],
      ["Query 5", { status: "failedTransaction" }, 'A failed transaction, not yet rolled back, in “Query 5”'],
      ["Query 6", { status: "uncertain" }, 'A transaction whose outcome is uncertain in “Query 6”'],
      ["Query 7", { status: "idle", pendingAction: "begin" }, 'A transaction control still under way in “Query 7”'],
    ];
    const stores = cases.map(([label, snapshot], i) => {
      const store = new TransactionStore(`tab-${i}`, "p", label);
      if (snapshot) store.snapshot = book({ request: { identity: { editorId: `tab-${i}`, profileId: "p", generation: "g" } } }, snapshot);
      return store;
    });
    expect(transactionQuitReasons(stores)).toEqual(cases.map(([, , reason]) => reason).filter((r) => r !== null));
  });

  it("an editor's open transaction is asked about at quit until its tab is closed", () => {
    const store = transactionStore("tab-q", "p", "Local PG");
    store.snapshot = book({ request: { identity: { editorId: "tab-q", profileId: "p", generation: "g" } } }, { status: "inTransaction" });
    expect(quitReasons()).toContain("An open transaction in “Local PG”");
    dropTransactionStore("tab-q");
    expect(quitReasons()).not.toContain("An open transaction in “Local PG”");
  });
});
