// The table tab's state logic: the objects listed under a connected profile,
// the sort a header click asks for, the grid's pending edits and the change
// set they make for apply_table_edits, and the texts of a row count.
// Pure functions; the components keep the state.
import type {
  ApplyTableEditsRequest,
  PostgresCatalog,
  PostgresTablePreview,
  PreviewSort,
  TableEditFailedChange,
  TableEditValue,
  TableRowCount,
} from "../bridge/commands";

// --- The objects under a profile ----------------------------------------------

export type ObjectRow =
  | { kind: "schema"; key: string; label: string; tableCount: number }
  | { kind: "table"; key: string; label: string; schemaName: string; tableName: string; partitioned: boolean };

// The schemas and their tables in the back end's order; the tables of
// collapsed schemas are left out.
export function objectRows(catalog: PostgresCatalog, collapsed: ReadonlySet<string> = new Set()): ObjectRow[] {
  const rows: ObjectRow[] = [];
  for (const schema of catalog.schemas ?? []) {
    const key = `s:${catalog.profileId}:${schema.name}`;
    rows.push({ kind: "schema", key, label: schema.name, tableCount: schema.tables.length });
    if (collapsed.has(key)) continue;
    for (const table of schema.tables) {
      rows.push({
        kind: "table",
        key: `t:${catalog.profileId}:${JSON.stringify([schema.name, table.name])}`,
        label: table.name,
        schemaName: schema.name,
        tableName: table.name,
        partitioned: table.kind === "partitionedTable",
      });
    }
  }
  return rows;
}

// --- Sorting -------------------------------------------------------------------

// A header click: an unsorted column sorts ascending, then descending, then
// not at all. One column at a time.
export function nextSorts(current: readonly PreviewSort[], column: string): PreviewSort[] {
  const now = current.find((sort) => sort.column === column);
  if (!now) return [{ column, direction: "asc" }];
  if (now.direction === "asc") return [{ column, direction: "desc" }];
  return [];
}

export function sortMark(sorts: readonly PreviewSort[], column: string): string {
  const sort = sorts.find((each) => each.column === column);
  if (!sort) return "";
  return sort.direction === "asc" ? " ▲" : " ▼";
}

// The quit confirmation's reason for a table tab with edits not applied;
// none without edits.
export function unappliedReason(pending: number, table: string): string | null {
  if (pending <= 0) return null;
  return `${pending === 1 ? "1 change" : `${pending} changes`} not applied in table ${table}`;
}

// --- Cell colours -----------------------------------------------------------------

// The colours a cell overrides: its edit state's background and, for NULL,
// the muted text. The grid parses every colour it is given (an undefined one
// throws and takes the whole view down), so an absent colour is left out.
export function cellColours(
  isNull: boolean,
  background: string | undefined,
  muted: string | undefined,
): { bgCell?: string; textDark?: string } | undefined {
  const colours: { bgCell?: string; textDark?: string } = {};
  if (background) colours.bgCell = background;
  if (isNull && muted) colours.textDark = muted;
  return Object.keys(colours).length > 0 ? colours : undefined;
}

// --- Row counts ----------------------------------------------------------------

export function countText(count: TableRowCount, filtered: boolean): string {
  if (count.timedOut || count.count === null || count.count === undefined) {
    return `Counting took too long (stopped after ${count.elapsedMs} ms)`;
  }
  const rows = count.count === 1 ? "1 row" : `${count.count.toLocaleString("en-US")} rows`;
  if (!filtered) return rows;
  return count.count === 1 ? "1 row matches the filter" : `${rows} match the filter`;
}

// --- Edits -----------------------------------------------------------------------

export type CellValue = string | null; // null is SQL NULL

export interface InsertDraft {
  // Only the columns given a value; the others take their defaults.
  values: Record<string, CellValue>;
}

export interface TableEdits {
  // Loaded row index -> column -> proposed value.
  updates: ReadonlyMap<number, ReadonlyMap<string, CellValue>>;
  deletes: ReadonlySet<number>;
  inserts: readonly InsertDraft[];
}

export const noEdits: TableEdits = { updates: new Map(), deletes: new Set(), inserts: [] };

export function editCount(edits: TableEdits): number {
  return edits.updates.size + edits.deletes.size + edits.inserts.length;
}

// Why a cell cannot be changed, or null when it can. Checks the table, the
// row's identity (an update names its row by it) and the column.
export function cellReadOnlyReason(preview: PostgresTablePreview, row: number, column: number): string | null {
  if (!preview.editability.enabled) return preview.editability.reason ?? "This table cannot be edited.";
  const info = preview.columns[column];
  if (!info.edit.editable) return info.edit.readOnlyReason ?? "This column cannot be edited.";
  if (row < preview.rows.length && !preview.rows[row].identity) return "This row has no key to name it by.";
  return null;
}

export function rowDeleteReason(preview: PostgresTablePreview, row: number): string | null {
  if (!preview.editability.enabled) return preview.editability.reason ?? "This table cannot be edited.";
  if (!preview.rows[row]?.identity) return "This row has no key to name it by.";
  return null;
}

// Sets a loaded cell's proposed value; setting it back to what was loaded
// removes the change.
export function setCell(edits: TableEdits, preview: PostgresTablePreview, row: number, column: string, value: CellValue): TableEdits {
  const at = preview.columns.findIndex((each) => each.name === column);
  if (at < 0 || row < 0 || row >= preview.rows.length) return edits;
  const loaded = preview.rows[row].cells[at] ?? null;
  const updates = new Map(edits.updates);
  const cells = new Map(updates.get(row) ?? []);
  if (value === loaded) cells.delete(column);
  else cells.set(column, value);
  if (cells.size === 0) updates.delete(row);
  else updates.set(row, cells);
  return { ...edits, updates };
}

export function setInsertCell(edits: TableEdits, insert: number, column: string, value: CellValue): TableEdits {
  if (insert < 0 || insert >= edits.inserts.length) return edits;
  const inserts = edits.inserts.map((draft, index) =>
    index === insert ? { values: { ...draft.values, [column]: value } } : draft,
  );
  return { ...edits, inserts };
}

export function addInsert(edits: TableEdits): TableEdits {
  return { ...edits, inserts: [...edits.inserts, { values: {} }] };
}

export function removeInsert(edits: TableEdits, insert: number): TableEdits {
  return { ...edits, inserts: edits.inserts.filter((_, index) => index !== insert) };
}

// Marks loaded rows for deletion, or takes the mark off when all of them
// carry it already.
export function toggleDeletes(edits: TableEdits, rows: readonly number[]): TableEdits {
  const deletes = new Set(edits.deletes);
  const allMarked = rows.every((row) => deletes.has(row));
  for (const row of rows) {
    if (allMarked) deletes.delete(row);
    else deletes.add(row);
  }
  return { ...edits, deletes };
}

function editValue(value: CellValue): TableEditValue {
  return value === null ? { kind: "null" } : { kind: "text", value };
}

// Which grid entry each change of the set came from, in the set's order.
export interface ChangeOrigins {
  rows: number[]; // loaded row of each update
  deletes: number[]; // loaded row of each delete
  inserts: number[]; // draft of each insert
}

// The change set of the pending edits. Updates carry the loaded value as
// the original of each changed cell; deletes carry the row's other loaded
// editable values as guards. A row marked for deletion sends no update.
export function buildChangeSet(
  preview: PostgresTablePreview,
  edits: TableEdits,
  paneId: string,
): { request: ApplyTableEditsRequest; origins: ChangeOrigins } {
  const origins: ChangeOrigins = { rows: [], deletes: [], inserts: [] };
  const request: ApplyTableEditsRequest = {
    changes: {
      paneId,
      profileId: preview.profileId,
      schemaName: preview.schemaName,
      tableName: preview.tableName,
      sessionGeneration: preview.sessionGeneration,
      rows: [],
      inserts: [],
      deletes: [],
    },
  };
  const columnIndex = new Map(preview.columns.map((column, index) => [column.name, index]));
  for (const row of [...edits.updates.keys()].sort((a, b) => a - b)) {
    const loaded = preview.rows[row];
    if (!loaded?.identity || edits.deletes.has(row)) continue;
    const changes = [...(edits.updates.get(row) ?? [])].map(([column, proposed]) => ({
      column,
      original: editValue(loaded.cells[columnIndex.get(column) ?? -1] ?? null),
      proposed: editValue(proposed),
    }));
    if (changes.length === 0) continue;
    request.changes.rows!.push({ identity: loaded.identity, changes });
    origins.rows.push(row);
  }
  for (const row of [...edits.deletes].sort((a, b) => a - b)) {
    const loaded = preview.rows[row];
    if (!loaded?.identity) continue;
    const keyColumns = new Set(loaded.identity.columns);
    const original = preview.columns
      .map((column, index) => ({ column, index }))
      .filter(({ column }) => column.edit.editable && !keyColumns.has(column.name))
      .map(({ column, index }) => ({ column: column.name, value: editValue(loaded.cells[index] ?? null) }));
    request.changes.deletes!.push({ identity: loaded.identity, original });
    origins.deletes.push(row);
  }
  edits.inserts.forEach((draft, index) => {
    const values = preview.columns
      .filter((column) => Object.prototype.hasOwnProperty.call(draft.values, column.name))
      .map((column) => ({ column: column.name, value: editValue(draft.values[column.name]) }));
    request.changes.inserts!.push({ values });
    origins.inserts.push(index);
  });
  return { request, origins };
}

// The grid entry a rejected batch names: a loaded row or an insert draft.
export type FailedEntry = { kind: "row"; row: number } | { kind: "insert"; insert: number } | null;

export function failedEntry(origins: ChangeOrigins, failed: TableEditFailedChange | null | undefined): FailedEntry {
  if (!failed) return null;
  if (failed.kind === "update") {
    const row = origins.rows[failed.index];
    return row === undefined ? null : { kind: "row", row };
  }
  if (failed.kind === "delete") {
    const row = origins.deletes[failed.index];
    return row === undefined ? null : { kind: "row", row };
  }
  const insert = origins.inserts[failed.index];
  return insert === undefined ? null : { kind: "insert", insert };
}

// The rejection of apply_table_edits: its code and message, and the change
// it names when it names one.
export interface EditFailure {
  code: string | null;
  message: string;
  failedChange: TableEditFailedChange | null;
  keptChanges: number;
}

export function editFailure(error: unknown): EditFailure {
  if (error !== null && typeof error === "object") {
    const value = error as { code?: unknown; message?: unknown; failedChange?: unknown; keptChanges?: unknown };
    if (typeof value.message === "string") {
      const failed = value.failedChange as TableEditFailedChange | undefined;
      return {
        code: typeof value.code === "string" ? value.code : null,
        message: value.message,
        failedChange:
          failed && typeof failed === "object" && typeof failed.index === "number" && typeof failed.kind === "string"
            ? { kind: failed.kind, index: failed.index }
            : null,
        keptChanges: typeof value.keptChanges === "number" ? value.keptChanges : 0,
      };
    }
  }
  return { code: null, message: typeof error === "string" ? error : String(error), failedChange: null, keptChanges: 0 };
}
