// One editor tab's SQL run: its phase, the result sets as batches arrive,
// the statements' outcomes and where an error sits in the editor's text.
//
// Rows are kept as the arrays the channel delivered (one array of compact
// cells per row, appended to one array per result set), never as React
// state: the grid reads cells on demand, and a listener is told only that
// the run changed.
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
  rows: CompactCell[][];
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

// Appends a batch to its result set (made on its first batch). Batches of one
// set arrive in order; a batch whose rows start past what is held is placed
// at its offset all the same, so the row count never drifts from the back
// end's numbering.
export function appendBatch(sets: ResultSet[], batch: CompactSqlBatch): ResultSet {
  let set = sets.find((s) => s.resultSetId === batch.resultSetId);
  if (!set) {
    set = {
      resultSetId: batch.resultSetId,
      statementId: batch.statementId,
      columns: batch.columns,
      columnMetadata: batch.columnMetadata,
      rows: [],
    };
    sets.push(set);
  }
  const rows = set.rows;
  if (batch.rowOffset === rows.length) {
    for (const row of batch.cells) rows.push(row);
  } else {
    for (let i = 0; i < batch.cells.length; i++) rows[batch.rowOffset + i] = batch.cells[i];
  }
  return set;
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
  private listeners = new Set<Listener>();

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
      const set = appendBatch(this.resultSets, batch);
      this.rowCount = this.resultSets.reduce((sum, s) => sum + s.rows.length, 0);
      void set;
      this.elapsedMs = Math.max(0, now - this.startedAt);
      this.changed();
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
          this.resultSets.push({
            resultSetId: described.resultSetId,
            statementId: statement.statementId,
            columns: described.columns.map((c) => c.name),
            columnMetadata: described.columns,
            rows: [],
          });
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
