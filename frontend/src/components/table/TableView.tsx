// A table tab: one page of the table in the grid (preview_postgres_table),
// its row count (count_table_rows), sorting by a header click, the filter
// box, paging, and grid edits applied in one batch (apply_table_edits).
// What the back end says (a filter it cannot read, a conflict, why a table or
// column cannot be edited) is shown as it words it, next to the grid; the
// change a rejected batch names is marked in the grid.
import {
  CompactSelection,
  DataEditor,
  GridCellKind,
  type EditableGridCell,
  type GridCell,
  type GridColumn,
  type GridSelection,
  type Item,
  type Theme,
} from "@glideapps/glide-data-grid";
import "@glideapps/glide-data-grid/dist/index.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  call,
  errorText,
  type PostgresTablePreview,
  type PreviewSort,
  type TableEditOutcome,
  type TableRowCount,
} from "../../bridge/commands";
import {
  addInsert,
  buildChangeSet,
  cellColours,
  cellReadOnlyReason,
  countText,
  editCount,
  editFailure,
  failedEntry,
  nextSorts,
  noEdits,
  removeInsert,
  rowDeleteReason,
  setCell,
  setInsertCell,
  sortMark,
  toggleDeletes,
  type CellValue,
  type EditFailure,
  type FailedEntry,
  type TableEdits,
  unappliedReason,
} from "../../state/tableView";
import { registerQuitGuard } from "../../state/quitGuards";
import { ensureConnected } from "../../state/connections";
import type { TableRef } from "./ProfileObjects";
import { previewPageSize, settingsStore } from "../../state/settings";

const PAGE_SIZES = [50, 100, 250, 500, 1000];

type Page = { state: "loading"; previous: PostgresTablePreview | null } | { state: "loaded"; preview: PostgresTablePreview } | { state: "failed"; message: string; previous: PostgresTablePreview | null };
type Count = { state: "counting" } | { state: "counted"; count: TableRowCount } | { state: "failed"; message: string };
type Applied = { state: "idle" } | { state: "applying" } | { state: "applied"; outcome: TableEditOutcome } | { state: "failed"; failure: EditFailure; entry: FailedEntry };

// The overlay editor of the grid opens in #portal.
function ensurePortal() {
  if (!document.getElementById("portal")) {
    const portal = document.createElement("div");
    portal.id = "portal";
    portal.style.cssText = "position:fixed;left:0;top:0;z-index:9999";
    document.body.append(portal);
  }
}

// The grid's colours from the theme's variables, read again when the theme
// changes.
function useGridTheme(): Partial<Theme> {
  const read = () => {
    const style = getComputedStyle(document.documentElement);
    const value = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    return {
      accentColor: value("--orvane-accent", "#2f6fdb"),
      textDark: value("--orvane-text", "#111113"),
      textMedium: value("--orvane-muted", "#5c5c63"),
      textLight: value("--orvane-muted", "#5c5c63"),
      textHeader: value("--orvane-text", "#111113"),
      bgCell: value("--orvane-editor", "#ffffff"),
      bgCellMedium: value("--orvane-panel", "#ecece9"),
      bgHeader: value("--orvane-panel", "#ecece9"),
      bgHeaderHasFocus: value("--orvane-panel", "#ecece9"),
      bgHeaderHovered: value("--orvane-surface", "#f5f5f3"),
      borderColor: value("--orvane-border", "#d6d6d1"),
      horizontalBorderColor: value("--orvane-border", "#d6d6d1"),
      bgBubble: value("--orvane-panel", "#ecece9"),
      textBubble: value("--orvane-text", "#111113"),
      bgSearchResult: value("--orvane-selection", "rgba(47,111,219,.22)"),
      fontFamily: value("--orvane-mono", "monospace"),
      baseFontStyle: "12px",
      headerFontStyle: "600 12px",
    } satisfies Partial<Theme>;
  };
  const [theme, setTheme] = useState<Partial<Theme>>(read);
  useEffect(() => {
    const observer = new MutationObserver(() => setTheme(read()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "class"] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

const EDITED = "rgba(217, 154, 30, 0.28)";
const DELETED = "rgba(214, 69, 69, 0.22)";
const INSERTED = "rgba(31, 157, 107, 0.2)";
const FAILED = "rgba(214, 69, 69, 0.5)";

export function TableView({
  table,
  paneId,
  active,
  title,
}: {
  table: TableRef;
  paneId: string;
  active: boolean;
  title?: string;
}) {
  const [offset, setOffset] = useState(0);
  const [pageSize, setPageSize] = useState(() => previewPageSize(settingsStore.get().saved));
  const [sorts, setSorts] = useState<PreviewSort[]>([]);
  const [filterText, setFilterText] = useState("");
  const [filter, setFilter] = useState("");
  const [page, setPage] = useState<Page>({ state: "loading", previous: null });
  const [count, setCount] = useState<Count>({ state: "counting" });
  const [edits, setEdits] = useState<TableEdits>(noEdits);
  const [applied, setApplied] = useState<Applied>({ state: "idle" });
  const [selection, setSelection] = useState<GridSelection>({
    columns: CompactSelection.empty(),
    rows: CompactSelection.empty(),
  });
  const [reload, setReload] = useState(0);
  const theme = useGridTheme();

  useEffect(ensurePortal, []);

  // Only the latest request's answer is shown.
  const pageRequest = useRef(0);
  useEffect(() => {
    const request = ++pageRequest.current;
    setPage((previous) => ({
      state: "loading",
      previous: previous.state === "loaded" ? previous.preview : previous.previous,
    }));
    ensureConnected(table.profileId)
      .then(() =>
        call("preview_postgres_table", {
          profileId: table.profileId,
          schemaName: table.schemaName,
          tableName: table.tableName,
          offset,
          searchQuery: filter,
          sorts,
          pageSize,
        }),
      )
      .then(
      (preview) => {
        if (request === pageRequest.current) setPage({ state: "loaded", preview });
      },
      (error) => {
        if (request !== pageRequest.current) return;
        setPage((previous) => ({
          state: "failed",
          message: errorText(error),
          previous: previous.state === "loaded" ? previous.preview : previous.previous,
        }));
      },
    );
    return () => {
      pageRequest.current++;
    };
  }, [table, offset, pageSize, sorts, filter, reload]);

  const countRequest = useRef(0);
  useEffect(() => {
    const request = ++countRequest.current;
    setCount({ state: "counting" });
    call("count_table_rows", {
      profileId: table.profileId,
      schemaName: table.schemaName,
      tableName: table.tableName,
      searchQuery: filter,
    }).then(
      (answer) => {
        if (request === countRequest.current) setCount({ state: "counted", count: answer });
      },
      (error) => {
        if (request === countRequest.current) setCount({ state: "failed", message: errorText(error) });
      },
    );
    return () => {
      countRequest.current++;
    };
  }, [table, filter, reload]);

  // Edits belong to the page they were made on.
  const preview = page.state === "loaded" ? page.preview : null;
  const shown = preview ?? (page.state !== "loaded" ? page.previous : null);
  const editable = preview !== null && applied.state !== "applying";

  // Moving away from a page with edits not applied waits for the user's
  // word, asked inline above the grid.
  const [held, setHeld] = useState<(() => void) | null>(null);
  const changePage = (change: () => void) => {
    if (editCount(edits) > 0) {
      setHeld(() => change);
      return;
    }
    setApplied({ state: "idle" });
    change();
  };
  const discardAndGo = () => {
    const change = held;
    setHeld(null);
    setEdits(noEdits);
    setApplied({ state: "idle" });
    change?.();
  };

  const columns: GridColumn[] = useMemo(
    () =>
      (shown?.columns ?? []).map((column) => ({
        id: column.name,
        title: `${column.name}${sortMark(sorts, column.name)}`,
        width: Math.min(320, Math.max(90, column.name.length * 9 + 40)),
        hasMenu: false,
      })),
    [shown, sorts],
  );

  const loadedRows = shown?.rows.length ?? 0;
  const rowCount = loadedRows + (preview ? edits.inserts.length : 0);
  const failed = applied.state === "failed" ? applied.entry : null;

  const getCellContent = useCallback(
    ([col, row]: Item): GridCell => {
      if (!shown) return { kind: GridCellKind.Loading, allowOverlay: false };
      const column = shown.columns[col];
      let value: CellValue;
      let background: string | undefined;
      let readonly: boolean;
      if (row < loadedRows) {
        const loaded = shown.rows[row].cells[col] ?? null;
        const proposed = edits.updates.get(row)?.get(column.name);
        value = proposed === undefined ? loaded : proposed;
        if (proposed !== undefined) background = EDITED;
        if (edits.deletes.has(row)) background = DELETED;
        if (failed?.kind === "row" && failed.row === row) background = FAILED;
        readonly = !preview || cellReadOnlyReason(preview, row, col) !== null;
      } else {
        const insert = row - loadedRows;
        const values = edits.inserts[insert]?.values ?? {};
        value = Object.prototype.hasOwnProperty.call(values, column.name) ? values[column.name] : null;
        background = failed?.kind === "insert" && failed.insert === insert ? FAILED : INSERTED;
        readonly = !preview || !preview.columns[col].edit.editable;
        if (!Object.prototype.hasOwnProperty.call(values, column.name)) {
          return {
            kind: GridCellKind.Text,
            data: "",
            displayData: "DEFAULT",
            allowOverlay: !readonly,
            readonly,
            themeOverride: { bgCell: background, textDark: theme.textMedium },
          };
        }
      }
      return {
        kind: GridCellKind.Text,
        data: value ?? "",
        displayData: value === null ? "NULL" : value,
        allowOverlay: true,
        readonly,
        themeOverride: cellColours(value === null, background, theme.textMedium),
      };
    },
    [shown, preview, loadedRows, edits, failed, theme],
  );

  const onCellEdited = useCallback(
    ([col, row]: Item, cell: EditableGridCell) => {
      if (!preview || cell.kind !== GridCellKind.Text) return;
      const column = preview.columns[col].name;
      if (row < preview.rows.length) {
        if (cellReadOnlyReason(preview, row, col) !== null) return;
        const loaded = preview.rows[row].cells[col] ?? null;
        // An untouched NULL comes back as the empty text it was shown with.
        const value = loaded === null && cell.data === "" ? null : cell.data;
        setEdits((current) => setCell(current, preview, row, column, value));
      } else {
        setEdits((current) => setInsertCell(current, row - preview.rows.length, column, cell.data));
      }
    },
    [preview],
  );

  const current = selection.current?.cell;
  const selectedRows = (): number[] => {
    const rows = selection.rows.toArray();
    if (rows.length > 0) return rows;
    return current ? [current[1]] : [];
  };

  // Why the selected cell cannot be changed, shown beside the grid.
  const selectedReason = (() => {
    if (!preview || !current) return null;
    const [col, row] = current;
    if (row >= preview.rows.length) return preview.columns[col]?.edit.editable ? null : preview.columns[col]?.edit.readOnlyReason ?? null;
    return cellReadOnlyReason(preview, row, col);
  })();

  const setSelectedNull = () => {
    if (!preview || !current) return;
    const [col, row] = current;
    const column = preview.columns[col].name;
    if (row < preview.rows.length) {
      if (cellReadOnlyReason(preview, row, col) === null) setEdits((now) => setCell(now, preview, row, column, null));
    } else {
      setEdits((now) => setInsertCell(now, row - preview.rows.length, column, null));
    }
  };

  const deleteSelected = () => {
    if (!preview) return;
    const rows = selectedRows();
    const loaded = rows.filter((row) => row < preview.rows.length && rowDeleteReason(preview, row) === null);
    const drafts = rows.filter((row) => row >= preview.rows.length).map((row) => row - preview.rows.length);
    let next = loaded.length > 0 ? toggleDeletes(edits, loaded) : edits;
    for (const draft of drafts.sort((a, b) => b - a)) next = removeInsert(next, draft);
    setEdits(next);
    if (drafts.length > 0) setSelection({ columns: CompactSelection.empty(), rows: CompactSelection.empty() });
  };

  const apply = async () => {
    if (!preview || editCount(edits) === 0) return;
    const { request, origins } = buildChangeSet(preview, edits, paneId);
    setApplied({ state: "applying" });
    try {
      const outcome = await call("apply_table_edits", { changes: request });
      setApplied({ state: "applied", outcome });
      setEdits(noEdits);
      setHeld(null);
      setReload((n) => n + 1);
    } catch (error) {
      const failure = editFailure(error);
      setApplied({ state: "failed", failure, entry: failedEntry(origins, failure.failedChange) });
    }
  };

  const discard = () => {
    setEdits(noEdits);
    setApplied({ state: "idle" });
    setHeld(null);
  };

  const pending = editCount(edits);
  // Edits not applied hold up quitting until the user says otherwise.
  const quitReason = useRef<string | null>(null);
  quitReason.current = unappliedReason(pending, title ?? `${table.schemaName}.${table.tableName}`);
  useEffect(() => registerQuitGuard(() => (quitReason.current ? [quitReason.current] : [])), []);
  const tableReason = preview && !preview.editability.enabled ? preview.editability.reason : null;
  const deleteReason =
    preview && current && current[1] < preview.rows.length ? rowDeleteReason(preview, current[1]) : null;

  return (
    <section
      className="orvane-table"
      aria-label={`Table ${table.schemaName}.${table.tableName}`}
      hidden={!active}
      onKeyDown={(event) => {
        if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
          event.preventDefault();
          void apply();
        }
      }}
    >
      <div className="orvane-table__toolbar">
        <form
          className="orvane-table__filter"
          onSubmit={(event) => {
            event.preventDefault();
            changePage(() => {
              setOffset(0);
              setFilter(filterText.trim());
            });
          }}
        >
          <input
            type="search"
            className="orvane-input"
            aria-label="Filter rows"
            placeholder="Filter, e.g. name = 'x' and price > 5"
            value={filterText}
            onChange={(event) => setFilterText(event.target.value)}
          />
          <button type="submit" className="orvane-button">
            Filter
          </button>
        </form>
        <select
          className="orvane-input"
          aria-label="Sort by"
          title="Sort by (a click on a column header does the same)"
          value={sorts[0] ? `${sorts[0].direction}:${sorts[0].column}` : ""}
          onChange={(event) => {
            const value = event.target.value;
            const at = value.indexOf(":");
            const next: PreviewSort[] =
              at < 0 ? [] : [{ column: value.slice(at + 1), direction: value.slice(0, at) === "desc" ? "desc" : "asc" }];
            changePage(() => {
              setOffset(0);
              setSorts(next);
            });
          }}
        >
          <option value="">Table order</option>
          {(shown?.columns ?? []).flatMap((column) => [
            <option key={`asc:${column.name}`} value={`asc:${column.name}`}>
              {column.name} ▲
            </option>,
            <option key={`desc:${column.name}`} value={`desc:${column.name}`}>
              {column.name} ▼
            </option>,
          ])}
        </select>
        <span className="orvane-table__count" aria-live="polite">
          {count.state === "counting" && "Counting rows…"}
          {count.state === "counted" && countText(count.count, filter !== "")}
          {count.state === "failed" && <span className="orvane-table__error-text">{count.message}</span>}
        </span>
        <span className="orvane-table__spacer" />
        <button type="button" className="orvane-button" onClick={() => changePage(() => setReload((n) => n + 1))}>
          Reload
        </button>
      </div>

      {page.state === "failed" && (
        <p className="orvane-table__message orvane-table__message--error" role="alert">
          {page.message}
        </p>
      )}
      {tableReason && (
        <p className="orvane-table__message" data-readonly="table">
          Read-only: {tableReason}
        </p>
      )}
      {preview?.unstableOrder && (
        <p className="orvane-table__message">These rows have no key: they may move between pages.</p>
      )}

      <div className="orvane-table__edits">
        <button type="button" className="orvane-button" disabled={!editable || !preview?.editability.enabled} onClick={() => setEdits(addInsert(edits))}>
          Add row
        </button>
        <button
          type="button"
          className="orvane-button"
          disabled={!editable || !current && selection.rows.length === 0 || deleteReason !== null}
          title={deleteReason ?? "Mark the selected rows for deletion (again to unmark)"}
          onClick={deleteSelected}
        >
          Delete row
        </button>
        <button type="button" className="orvane-button" disabled={!editable || !current || selectedReason !== null} onClick={setSelectedNull}>
          Set NULL
        </button>
        <span className="orvane-table__spacer" />
        {selectedReason && !tableReason && (
          <span className="orvane-table__reason" data-readonly="cell">
            {selectedReason}
          </span>
        )}
        <button type="button" className="orvane-button" disabled={pending === 0 || applied.state === "applying"} onClick={discard}>
          Discard
        </button>
        <button
          type="button"
          className="orvane-button orvane-button--primary"
          disabled={!editable || pending === 0}
          title="Apply the changes (Ctrl+S)"
          onClick={() => void apply()}
        >
          {applied.state === "applying" ? "Applying…" : `Apply ${pending} ${pending === 1 ? "change" : "changes"}`}
        </button>
      </div>

      {held && (
        <p className="orvane-table__message orvane-table__held" role="alert">
          {pending} {pending === 1 ? "change is" : "changes are"} not applied.{" "}
          <button type="button" className="orvane-button" onClick={discardAndGo}>
            Discard and continue
          </button>{" "}
          <button type="button" className="orvane-button" autoFocus onClick={() => setHeld(null)}>
            Keep editing
          </button>
        </p>
      )}
      {applied.state === "failed" && (
        <p className="orvane-table__message orvane-table__message--error orvane-table__edit-error" role="alert">
          {applied.failure.message}
        </p>
      )}
      {applied.state === "applied" && (
        <p className="orvane-table__message orvane-table__applied" role="status">
          {applied.outcome.status === "committed"
            ? `Applied: ${applied.outcome.rowsAffected} ${applied.outcome.rowsAffected === 1 ? "row" : "rows"} changed.`
            : `Sent, but the database did not confirm the commit (${applied.outcome.rowsAffected} rows). Reload to see what was saved.`}
        </p>
      )}

      <div className="orvane-table__grid" aria-busy={page.state === "loading"}>
        {shown ? (
          <DataEditor
            columns={columns}
            rows={rowCount}
            getCellContent={getCellContent}
            onCellEdited={onCellEdited}
            onHeaderClicked={(col) => {
              const name = shown.columns[col]?.name;
              if (name !== undefined) changePage(() => { setOffset(0); setSorts((now) => nextSorts(now, name)); });
            }}
            onDelete={() => {
              deleteSelected();
              return false;
            }}
            gridSelection={selection}
            onGridSelectionChange={setSelection}
            rowMarkers="both"
            smoothScrollX
            smoothScrollY
            theme={theme}
            width="100%"
            height="100%"
          />
        ) : (
          page.state === "loading" && <p className="orvane-table__empty">Loading {table.schemaName}.{table.tableName}…</p>
        )}
      </div>

      <div className="orvane-table__pager">
        <button type="button" className="orvane-button" disabled={offset === 0} onClick={() => changePage(() => setOffset(Math.max(0, offset - pageSize)))}>
          ‹ Previous
        </button>
        <span>
          {page.state === "loading"
            ? "Loading…"
            : shown && shown.rows.length > 0
              ? `Rows ${offset + 1}–${offset + shown.rows.length}`
              : "No rows"}
        </span>
        <button type="button" className="orvane-button" disabled={!preview?.hasMore} onClick={() => changePage(() => setOffset(offset + pageSize))}>
          Next ›
        </button>
        <label>
          Page size{" "}
          <select
            className="orvane-input"
            value={pageSize}
            onChange={(event) => {
              const size = Number(event.target.value);
              changePage(() => {
                setOffset(0);
                setPageSize(size);
              });
            }}
          >
            {(PAGE_SIZES.includes(pageSize) ? PAGE_SIZES : [pageSize, ...PAGE_SIZES]).map((size) => (
              <option key={size} value={size}>
                {size}
              </option>
            ))}
          </select>
        </label>
        {pending > 0 && <span className="orvane-table__pending">{pending} not applied</span>}
      </div>
    </section>
  );
}
