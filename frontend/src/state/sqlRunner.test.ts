// The run's sequence of calls, over a stand-in for the bridge that answers
// as the back end does (the answers are the ones the back end gave for the
// sample database).
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SqlRunMessage } from "../bridge/sqlRunTypes";

const calls: { name: string; args: Record<string, unknown> }[] = [];
const answers = new Map<string, (args: Record<string, unknown>) => unknown>();
let channel: { onmessage: (m: SqlRunMessage) => void; closed: boolean } | null = null;

vi.mock("../bridge/commands", () => ({
  call: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    const answer = answers.get(name);
    if (!answer) return null;
    return answer(args);
  },
  errorText: (error: unknown) => (typeof error === "string" ? error : (error as { message: string }).message),
  Channel: class {
    onmessage: (m: SqlRunMessage) => void;
    closed = false;
    constructor(onmessage: (m: SqlRunMessage) => void) {
      this.onmessage = onmessage;
      channel = this;
    }
    close() {
      this.closed = true;
    }
  },
}));

const { runSql, cancelRun } = await import("./sqlRunner");
const { RunStore } = await import("./sqlRun");

const plan = (safety: string) => ({
  planId: "plan-1",
  editorId: "tab-1",
  profileId: "p",
  statements: [{ statementId: "s1", startOffset: 0, endOffset: 14, safety, reason: "Drops data.", statementClass: "ddl" }],
  requiresConfirmation: safety === "highRisk",
});

function batch(sequence: number, rowOffset: number): SqlRunMessage {
  return {
    event: "batch",
    payload: {
      protocolVersion: 2,
      jobId: "job-1",
      generation: "gen-1",
      statementId: "s1",
      resultSetId: "s1:result-1",
      sequence,
      rowOffset,
      startOffset: 0,
      endOffset: 14,
      columns: ["x"],
      columnMetadata: [],
      kinds: "n",
      cells: [["1"]],
    },
  };
}

function request(confirm: () => Promise<boolean>) {
  return { tabId: "tab-1", profileId: "p", sql: "DROP TABLE t;", base: 0, docLength: 13, scope: "script" as const, confirm };
}

beforeEach(() => {
  calls.length = 0;
  answers.clear();
  channel = null;
  answers.set("connect_saved_profile", () => ({ profileId: "p", state: "connected", message: null }));
  answers.set("start_sql_query", () => ({ protocolVersion: 2, jobId: "job-1", generation: "gen-1", editorId: "tab-1", profileId: "p" }));
});

describe("runSql", () => {
  it("connects, prepares, and starts a plan the user confirmed with approved set", async () => {
    answers.set("prepare_sql", () => plan("highRisk"));
    const store = new RunStore();
    const asked: string[] = [];
    await runSql(store, request(async () => (asked.push(store.phase), true)));
    expect(calls.map((c) => c.name)).toEqual(["connect_saved_profile", "prepare_sql", "start_sql_query"]);
    expect(asked).toEqual(["confirming"]);
    expect(calls[2].args.request).toMatchObject({ planId: "plan-1", approved: true });
    expect(store.phase).toBe("running");
  });

  it("starts nothing when the user declines a high-risk plan", async () => {
    answers.set("prepare_sql", () => plan("highRisk"));
    const store = new RunStore();
    await runSql(store, request(async () => false));
    expect(calls.map((c) => c.name)).toEqual(["connect_saved_profile", "prepare_sql"]);
    expect(store.phase).toBe("cancelled");
  });

  it("shows a refusal as the back end words it and starts nothing", async () => {
    answers.set("prepare_sql", () => {
      throw { code: "sql_statement_invalid", message: 'near ";": syntax error (line 1, column 12)' };
    });
    const store = new RunStore();
    await runSql(store, request(async () => true));
    expect(store.phase).toBe("failed");
    expect(store.error).toBe('near ";": syntax error (line 1, column 12)');
    // The place the message names is marked in the editor.
    expect(store.marks.map((m) => [m.from, m.to])).toEqual([[11, 12]]);
    expect(calls.some((c) => c.name === "start_sql_query")).toBe(false);
  });

  it("acknowledges batches once painted, keeps messages that beat the start reply, and closes the channel at the end", async () => {
    answers.set("prepare_sql", () => plan("readOnly"));
    // A batch arrives before start_sql_query has answered.
    answers.set("start_sql_query", () => {
      channel!.onmessage(batch(1, 0));
      return { protocolVersion: 2, jobId: "job-1", generation: "gen-1", editorId: "tab-1", profileId: "p" };
    });
    const paints: (() => void)[] = [];
    const store = new RunStore();
    await runSql(store, request(async () => true), (done) => paints.push(done));
    expect(store.rowCount).toBe(1);
    channel!.onmessage(batch(2, 1));
    // Not acknowledged before the paint; both in one paint.
    expect(calls.filter((c) => c.name === "ack_sql_query_batch")).toHaveLength(0);
    expect(paints).toHaveLength(1);
    paints[0]();
    await Promise.resolve();
    expect(calls.filter((c) => c.name === "ack_sql_query_batch").map((c) => c.args.request)).toEqual([
      { jobId: "job-1", generation: "gen-1", sequence: 1 },
      { jobId: "job-1", generation: "gen-1", sequence: 2 },
    ]);
    channel!.onmessage({
      event: "complete",
      payload: { protocolVersion: 2, jobId: "job-1", generation: "gen-1", sequence: 3, elapsedMs: 5, statements: [], rowLimitReached: false, rowLimitStoppedOnServer: false },
    });
    expect(store.phase).toBe("completed");
    expect(channel!.closed).toBe(true);
  });

  it("acknowledges rows out of sight at once and rows on screen after their paint", async () => {
    answers.set("prepare_sql", () => plan("readOnly"));
    answers.set("start_sql_query", () => ({ protocolVersion: 2, jobId: "job-1", generation: "gen-1", editorId: "tab-1", profileId: "p" }));
    const paints: (() => void)[] = [];
    const store = new RunStore();
    await runSql(store, request(async () => true), (done) => paints.push(done));
    const acked = () => calls.filter((c) => c.name === "ack_sql_query_batch").map((c) => (c.args.request as { sequence: number }).sequence);
    channel!.onmessage(batch(1, 0));
    // Far below the first screen: no paint needed.
    channel!.onmessage(batch(2, 5000));
    expect(acked()).toEqual([2]);
    expect(paints).toHaveLength(1);
    // The grid scrolled down to those rows: now they wait for a paint, and
    // the top rows do not.
    store.setView({ resultSetId: "s1:result-1", first: 4990, last: 5020 });
    channel!.onmessage(batch(3, 5001));
    channel!.onmessage(batch(4, 1));
    expect(acked()).toEqual([2, 4]);
    paints[0]();
    expect(acked()).toEqual([2, 4, 1, 3]);
  });

  it("runs once at a time: a second run while one runs or waits for confirmation is ignored; cancel names the job", async () => {
    answers.set("prepare_sql", () => plan("highRisk"));
    const store = new RunStore();
    let answer: (run: boolean) => void = () => {};
    const first = runSql(store, request(() => new Promise((resolve) => (answer = resolve))));
    await vi.waitFor(() => expect(store.phase).toBe("confirming"));
    await runSql(store, request(async () => true));
    expect(calls.filter((c) => c.name === "prepare_sql")).toHaveLength(1);
    answer(true);
    await first;
    await cancelRun(store);
    expect(calls.at(-1)).toEqual({ name: "cancel_sql", args: { request: { jobId: "job-1", generation: "gen-1" } } });
  });
});

// A tab closed (or a quit confirmed) while its run is still connecting or
// starting used to leave the job running on the server with nobody to
// cancel it: cancel only knew a run that already had its job.
describe("cancelling a run that has no job yet", () => {
  it.each([
    ["connecting", "connect_saved_profile", ["connect_saved_profile"]],
    ["preparing", "prepare_sql", ["connect_saved_profile", "prepare_sql"]],
  ])("while %s: the run stops before it starts a job", async (_, slowCall, expected) => {
    answers.set("prepare_sql", () => plan("readOnly"));
    const slow = answers.get(slowCall) ?? (() => plan("readOnly"));
    let release: () => void = () => {};
    answers.set(slowCall, (args) => new Promise((resolve) => (release = () => resolve(slow(args)))));
    const store = new RunStore();
    const run = runSql(store, request(async () => true));
    await vi.waitFor(() => expect(calls.at(-1)?.name).toBe(slowCall));
    await cancelRun(store);
    release();
    await run;
    expect(calls.map((c) => c.name)).toEqual(expected);
    expect(store.phase).toBe("cancelled");
  });

  it("while starting: the job is cancelled as soon as its start answers", async () => {
    answers.set("prepare_sql", () => plan("readOnly"));
    let release: () => void = () => {};
    answers.set(
      "start_sql_query",
      () =>
        new Promise((resolve) =>
          (release = () =>
            resolve({ protocolVersion: 2, jobId: "job-1", generation: "gen-1", editorId: "tab-1", profileId: "p" })),
        ),
    );
    const store = new RunStore();
    const run = runSql(store, request(async () => true));
    await vi.waitFor(() => expect(calls.at(-1)?.name).toBe("start_sql_query"));
    await cancelRun(store);
    release();
    await run;
    expect(calls.at(-1)).toEqual({ name: "cancel_sql", args: { request: { jobId: "job-1", generation: "gen-1" } } });
  });

  it("a new run after a cancelled one is not cancelled too", async () => {
    answers.set("prepare_sql", () => plan("readOnly"));
    let release: () => void = () => {};
    answers.set("connect_saved_profile", () => new Promise((resolve) => (release = () => resolve({ profileId: "p", state: "connected" }))));
    const store = new RunStore();
    const first = runSql(store, request(async () => true));
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    await cancelRun(store);
    release();
    await first;
    answers.set("connect_saved_profile", () => ({ profileId: "p", state: "connected" }));
    await runSql(store, request(async () => true));
    expect(store.phase).toBe("running");
    expect(calls.filter((c) => c.name === "cancel_sql")).toHaveLength(0);
  });
});
