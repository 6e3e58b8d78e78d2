// One editor tab's SQL run: its phase, the result sets as batches arrive,
// the statements' outcomes and where an error sits in the editor's text.
//
// Rows are kept as the arrays the channel delivered: each batch's array of
// rows stays as it came, listed by its first row's number (no copy of the
// rows into one big array, nothing per row beyond what parsing made), never
// as React state. The grid reads cells on demand (rowAt). Batches arrive
// many times a second: listeners hear at once of a batch that changes what
// is on screen (a new result set, rows where the grid shows) and of every
// other change (phase, outcome, confirmation); of rows out of sight at most
// once per ROWS_NOTICE_MS, so a long result is not redrawn every frame.
import type {
  CompactCell,
  CompactSqlBatch,
  PreparedSqlPlan,
  SqlColumn,
  SqlRunMessage,
  SqlRunOutcome,
  SqlStatementResult,
} from "../bridge/sqlRunTypes";

export type RunPhase =
  | "idle"
  | "connecting"
  | "preparing"
  | "confirming"
  | "running"
  | "completed"
  | "failed"
  | "cancelled";

export interface ResultSet {
  resultSetId: string;
  statementId: string;
  columns: string[];
  columnMetadata: SqlColumn[];
  // The batches' rows as delivered, ordered by their first row's number
  // (starts, ascending, one per batch).
  batches: CompactCell[][][];
  starts: number[];
  // One past the last row held; rows of a gap (a batch that has not come)
  // read as undefined.
  rowCount: number;
}

// The row at `index` of a result set, or undefined when no batch holds it.
export function rowAt(set: ResultSet, index: number): CompactCell[] | undefined {
  const starts = set.starts;
  let low = 0;
  let high = starts.length - 1;
  // The last batch starting at or before the row.
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle] <= index) low = middle;
    else high = middle - 1;
  }
  if (high < 0 || starts[low] > index) return undefined;
  return set.batches[low][index - starts[low]];
}

export interface ErrorMark {
  // UTF-16 offsets in the editor's document.
  from: number;
  to: number;
  message: string;
}

// The text a grid cell shows.
export function cellText(cell: CompactCell | undefined): string {
  if (cell === null || cell === undefined) return "NULL";
  if (typeof cell === "string") return cell;
  if (typeof cell === "boolean") return cell ? "true" : "false";
  return cell.t ?? cell.n ?? cell.j ?? cell.u ?? "";
}

// Whether the cell is SQL NULL or a value the back end did not send.
export function cellIsPlaceholder(cell: CompactCell | undefined): boolean {
  return cell === null || cell === undefined || (typeof cell === "object" && cell.u !== undefined);
}

function emptySet(resultSetId: string, statementId: string, columns: string[], columnMetadata: SqlColumn[]): ResultSet {
  return { resultSetId, statementId, columns, columnMetadata, batches: [], starts: [], rowCount: 0 };
}

// Adds a batch to its result set (made on its first batch), keeping the
// batch's own array. Batches of one set arrive in order; one whose rows start
// elsewhere is placed at its offset all the same (a batch at an offset
// already held replaces that batch), so the row count never drifts from the
// back end's numbering.
export function appendBatch(sets: ResultSet[], batch: CompactSqlBatch): ResultSet {
  let set = sets.find((s) => s.resultSetId === batch.resultSetId);
  if (!set) {
    set = emptySet(batch.resultSetId, batch.statementId, batch.columns, batch.columnMetadata);
    sets.push(set);
  }
  if (batch.cells.length === 0) return set;
  const start = batch.rowOffset;
  const last = set.starts.length - 1;
  if (last < 0 || start > set.starts[last]) {
    set.batches.push(batch.cells);
    set.starts.push(start);
  } else {
    let at = 0;
    while (set.starts[at] < start) at++;
    if (set.starts[at] === start) set.batches[at] = batch.cells;
    else {
      set.batches.splice(at, 0, batch.cells);
      set.starts.splice(at, 0, start);
    }
  }
  set.rowCount = Math.max(set.rowCount, start + batch.cells.length);
  return set;
}

// Rows counted as on screen for a result set no grid has shown yet: its
// first rows, as a grid opening on it would show them.
export const FIRST_SCREEN_ROWS = 100;

// How often listeners hear of rows that arrived out of sight.
export const ROWS_NOTICE_MS = 100;

function afterRowsNotice(work: () => void): void {
  setTimeout(work, ROWS_NOTICE_MS);
}

// Runs `work` once, at the next frame or, when no frame comes (a minimized
// window draws nothing), a moment later.
export function atNextFrame(work: () => void): void {
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    work();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(once);
  setTimeout(once, 250);
}

// The editor range of a failed statement's error: its offset in the
// submitted text when the back end gives one, else the statement's start
// plus the engine's position (counted from 1), else the whole statement;
// shifted by where the submitted text starts in the document.
export function errorMarks(statements: SqlStatementResult[], base: number, docLength: number): ErrorMark[] {
  const marks: ErrorMark[] = [];
  for (const statement of statements) {
    if (statement.status !== "failed") continue;
    const error = statement.error;
    const message = statement.message ?? "The statement failed.";
    let from: number;
    let to: number;
    if (error && typeof error.offset === "number") {
      from = error.offset;
      to = from + 1;
    } else if (error && typeof error.position === "number" && error.position > 0) {
      from = statement.startOffset + error.position - 1;
      to = from + 1;
    } else {
      from = statement.startOffset;
      to = statement.endOffset;
    }
    from = Math.min(Math.max(0, base + from), docLength);
    to = Math.min(Math.max(from, base + to), docLength);
    marks.push({ from, to, message });
  }
  return marks;
}

// The mark of a refusal from prepare_sql. Such an error has no offset of its
// own; a statement that does not compile says where in its text, as
// "... (line L, column C)" counted from 1 in the submitted text (columns in
// UTF-16 units), and that place is marked. Other refusals get no mark.
export function prepareErrorMarks(message: string, sql: string, base: number, docLength: number): ErrorMark[] {
  const place = /\(line (\d+), column (\d+)\)$/.exec(message);
  if (!place) return [];
  const line = Number(place[1]);
  const column = Number(place[2]);
  if (line < 1 || column < 1) return [];
  let offset = 0;
  for (let at = 1; at < line; at++) {
    const newline = sql.indexOf("\n", offset);
    if (newline < 0) return [];
    offset = newline + 1;
  }
  const lineEnd = sql.indexOf("\n", offset);
  offset += column - 1;
  if (offset > (lineEnd < 0 ? sql.length : lineEnd)) return [];
  const from = Math.min(base + offset, docLength);
  const to = Math.min(from + 1, docLength);
  return to > from ? [{ from, to, message }] : [];
}

// The statements of a plan that need the user's confirmation.
export function highRiskStatements(plan: PreparedSqlPlan, sql: string) {
  return plan.statements
    .filter((s) => s.safety === "highRisk")
    .map((s) => ({ text: sql.slice(s.startOffset, s.endOffset), reason: s.reason }));
}

// The row-limit message of an outcome, if the limit was reached.
export function rowLimitText(outcome: SqlRunOutcome | null, maxRows: number): string | null {
  if (!outcome || !outcome.rowLimitReached) return null;
  return outcome.rowLimitStoppedOnServer
    ? `Showing the first ${maxRows.toLocaleString("en-US")} rows: the run stopped at the row limit.`
    : `Showing the first ${maxRows.toLocaleString("en-US")} rows: the rest were not fetched.`;
}

export type Listener = () => void;

// The live state of one tab's run. Changed only through its methods; each
// change bumps `version` and tells the listeners.
export class RunStore {
  phase: RunPhase = "idle";
  resultSets: ResultSet[] = [];
  rowCount = 0;
  startedAt = 0;
  elapsedMs = 0;
  outcome: SqlRunOutcome | null = null;
  // A refusal before or at the start (prepare, connect, start), as the back
  // end worded it.
  error: string | null = null;
  marks: ErrorMark[] = [];
  plan: PreparedSqlPlan | null = null;
  jobId: string | null = null;
  generation: string | null = null;
  // Where the submitted text starts in the document, and its length.
  base = 0;
  docLength = 0;
  version = 0;
  // When the first batch of the run arrived (performance.now()).
  firstBatchAt: number | null = null;
  // The question shown while high-risk statements wait for the user.
  confirmation: { statements: { text: string; reason: string }[]; answer: (run: boolean) => void } | null = null;
  // Cancel was asked before the run had a job to cancel (connecting,
  // preparing): the run stops at its next step.
  cancelRequested = false;
  // The rows the grid shows now, told by the grid as it scrolls (no change
  // is announced for it); null while no grid shows this run's rows.
  private view: { resultSetId: string; first: number; last: number } | null = null;
  private notifyPending = false;
  private listeners = new Set<Listener>();
  // How changes out of sight wait for their notice (tests give their own).
  constructor(private readonly later: (work: () => void) => void = afterRowsNotice) {}

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }

  // Announces a change a moment later, once however many come before it.
  private changedLater(): void {
    if (this.notifyPending) return;
    this.notifyPending = true;
    this.later(() => {
      this.notifyPending = false;
      this.changed();
    });
  }

  // The grid of a result set shows rows first..last (inclusive).
  setView(view: { resultSetId: string; first: number; last: number }): void {
    this.view = view;
  }

  // The grid of a result set is gone (unless another grid took its place).
  clearView(resultSetId: string): void {
    if (this.view?.resultSetId === resultSetId) this.view = null;
  }

  // Whether a batch's rows land where the user looks: in the rows the grid
  // shows, or, while no grid shows any, among the first rows of the first
  // result set (where a grid opens).
  onScreen(batch: Pick<CompactSqlBatch, "resultSetId" | "rowOffset" | "cells">): boolean {
    const from = batch.rowOffset;
    const to = batch.rowOffset + batch.cells.length - 1;
    if (to < from) return false;
    const view = this.view;
    if (view === null) {
      return this.resultSets[0]?.resultSetId === batch.resultSetId && from < FIRST_SCREEN_ROWS;
    }
    return view.resultSetId === batch.resultSetId && from <= view.last && to >= view.first;
  }

  get running(): boolean {
    return this.phase === "connecting" || this.phase === "preparing" || this.phase === "running";
  }

  // A new run: everything of the last one is dropped.
  begin(base: number, docLength: number, now: number): void {
    this.phase = "connecting";
    this.resultSets = [];
    this.rowCount = 0;
    this.startedAt = now;
    this.elapsedMs = 0;
    this.outcome = null;
    this.error = null;
    this.marks = [];
    this.plan = null;
    this.jobId = null;
    this.generation = null;
    this.base = base;
    this.docLength = docLength;
    this.firstBatchAt = null;
    this.cancelRequested = false;
    this.view = null;
    this.changed();
  }

  setPhase(phase: RunPhase): void {
    this.phase = phase;
    this.changed();
  }

  started(jobId: string, generation: string): void {
    this.jobId = jobId;
    this.generation = generation;
    this.phase = "running";
    this.changed();
  }

  fail(message: string, now: number, marks: ErrorMark[] = []): void {
    this.phase = "failed";
    this.error = message;
    this.marks = marks;
    this.elapsedMs = Math.max(0, now - this.startedAt);
    this.changed();
  }

  // Applies one channel message. Returns the batch's sequence when it was a
  // batch of this run (to be acknowledged once rendered), else null. Messages
  // of another job or generation, and anything after the run ended, are
  // ignored.
  apply(message: SqlRunMessage, now: number): number | null {
    const payload = message.payload;
    if (this.jobId === null || payload.jobId !== this.jobId || payload.generation !== this.generation) return null;
    if (this.phase !== "running") return null;
    if (message.event === "batch") {
      const batch = message.payload;
      if (this.firstBatchAt === null) this.firstBatchAt = now;
      const setsBefore = this.resultSets.length;
      appendBatch(this.resultSets, batch);
      let rows = 0;
      for (const set of this.resultSets) rows += set.rowCount;
      this.rowCount = rows;
      this.elapsedMs = Math.max(0, now - this.startedAt);
      // A new result set (the run's first rows among them) and rows where
      // the grid shows are drawn in the coming frame; rows out of sight only
      // move the counts and the scroll bar, which can wait a moment.
      if (this.resultSets.length > setsBefore || this.onScreen(batch)) this.changed();
      else this.changedLater();
      return batch.sequence;
    }
    const outcome = message.payload;
    this.outcome = outcome;
    this.phase = message.event === "complete" ? "completed" : message.event;
    this.elapsedMs = outcome.elapsedMs;
    this.marks = errorMarks(outcome.statements ?? [], this.base, this.docLength);
    // A statement that returned columns but no rows still gets its (empty)
    // result tab.
    for (const statement of outcome.statements ?? []) {
      for (const described of statement.resultSets ?? []) {
        if (!this.resultSets.some((s) => s.resultSetId === described.resultSetId)) {
          this.resultSets.push(
            emptySet(described.resultSetId, statement.statementId, described.columns.map((c) => c.name), described.columns),
          );
        }
      }
    }
    this.changed();
    return null;
  }
}

// Asks, through the tab's results, whether to run a plan's high-risk
// statements; settles with the user's answer.
export function askConfirmation(store: RunStore, plan: PreparedSqlPlan, sql: string): Promise<boolean> {
  return new Promise((resolve) => {
    store.confirmation = {
      statements: highRiskStatements(plan, sql),
      answer: (run) => {
        store.confirmation = null;
        resolve(run);
        store.changed();
      },
    };
    store.changed();
  });
}

// One store per editor tab, kept outside React.
const stores = new Map<string, RunStore>();

export function runStore(tabId: string): RunStore {
  let store = stores.get(tabId);
  if (!store) {
    store = new RunStore();
    stores.set(tabId, store);
  }
  return store;
}

export function dropRunStore(tabId: string): void {
  stores.delete(tabId);
}

// Every tab's store, by tab id.
export function runStores(): [string, RunStore][] {
  return [...stores];
}

// The run actions of each tab's editor, for the buttons outside it.
export type ScopeRunner = (scope: "script" | "currentStatement") => void;
const editorRunners = new Map<string, ScopeRunner>();

export function registerEditorRunner(tabId: string, runner: ScopeRunner): () => void {
  editorRunners.set(tabId, runner);
  return () => {
    if (editorRunners.get(tabId) === runner) editorRunners.delete(tabId);
  };
}

export function editorRunner(tabId: string): ScopeRunner | undefined {
  return editorRunners.get(tabId);
}
