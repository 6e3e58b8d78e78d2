// The results of one editor tab's run: a toolbar (run, cancel, the run's
// state), the confirmation of high-risk statements, errors and messages as
// the back end words them, one tab per result set, and the grid.
import DataEditor, { GridCellKind, type GridCell, type GridColumn, type Item, type Rectangle } from "@glideapps/glide-data-grid";
import "@glideapps/glide-data-grid/dist/index.css";
import { useCallback, useEffect, useMemo, useState } from "react";
import { cancelRun, MAX_ROWS } from "../../state/sqlRunner";
import { PlanRisks, RiskLabel } from "./PlanRisks";
import { cellIsPlaceholder, cellText, editorRunner, rowAt, rowLimitText, type RunStore } from "../../state/sqlRun";
import { useRun } from "./useRun";

export { useRun };

function readCssVariable(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

// Marks "first rows painted after the first batch arrived" once per run.
const measured = new WeakMap<RunStore, number>();

function markFirstPaint(store: RunStore) {
  const arrived = store.firstBatchAt;
  if (arrived === null || measured.get(store) === arrived) return;
  measured.set(store, arrived);
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      try {
        performance.measure("orvane-first-rows-painted", { start: arrived, end: performance.now() });
      } catch {
        // Measures are only a report.
      }
    }),
  );
}

function ResultGrid({ store, index }: { store: RunStore; index: number }) {
  const set = store.resultSets[index];
  const rows = set?.rowCount ?? 0;
  const columns: GridColumn[] = useMemo(
    () => (set?.columns ?? []).map((name, i) => ({ title: name || `column ${i + 1}`, id: `${i}`, width: 160 })),
    [set?.resultSetId, set?.columns],
  );
  const placeholderTheme = useMemo(
    () => ({ textDark: readCssVariable("--orvane-muted", "#888") }),
    [document.documentElement.dataset.theme],
  );
  const getCellContent = useCallback(
    ([col, row]: Item): GridCell => {
      const cell = set ? rowAt(set, row)?.[col] : undefined;
      const text = cellText(cell);
      return {
        kind: GridCellKind.Text,
        data: text,
        displayData: text.length > 500 ? `${text.slice(0, 500)}…` : text,
        allowOverlay: true,
        readonly: true,
        themeOverride: cellIsPlaceholder(cell) ? placeholderTheme : undefined,
      };
    },
    // The set's batches grow in place; the row count makes the grid ask again.
    [set, rows, placeholderTheme],
  );
  // Which rows are on screen decides which batches wait for a paint before
  // they are acknowledged; telling it re-renders nothing.
  const onVisibleRegionChanged = useCallback(
    (range: Rectangle) => {
      if (set) store.setView({ resultSetId: set.resultSetId, first: range.y, last: range.y + range.height });
    },
    [store, set],
  );
  const shownSetId = set?.resultSetId;
  useEffect(() => () => (shownSetId ? store.clearView(shownSetId) : undefined), [store, shownSetId]);
  const theme = useMemo(
    () => ({
      bgCell: readCssVariable("--orvane-editor", "#ffffff"),
      bgHeader: readCssVariable("--orvane-panel", "#f4f4f4"),
      bgHeaderHasFocus: readCssVariable("--orvane-panel", "#f4f4f4"),
      textDark: readCssVariable("--orvane-text", "#111111"),
      textHeader: readCssVariable("--orvane-text", "#111111"),
      textMedium: readCssVariable("--orvane-muted", "#666666"),
      borderColor: readCssVariable("--orvane-border", "#dddddd"),
      fontFamily: readCssVariable("--orvane-mono", "monospace"),
    }),
    [document.documentElement.dataset.theme],
  );
  useEffect(() => markFirstPaint(store), [store, rows]);
  if (!set) return null;
  return (
    <div className="orvane-run__grid" data-rows={rows} aria-label={`Result rows: ${rows}`}>
      <DataEditor
        columns={columns}
        rows={rows}
        getCellContent={getCellContent}
        getCellsForSelection
        onVisibleRegionChanged={onVisibleRegionChanged}
        rowMarkers="number"
        rowHeight={24}
        headerHeight={28}
        smoothScrollX
        smoothScrollY
        width="100%"
        height="100%"
        theme={theme}
      />
    </div>
  );
}

function rowsOf(store: RunStore, statementId: string): number {
  return store.resultSets.filter((set) => set.statementId === statementId).reduce((sum, set) => sum + set.rowCount, 0);
}

function phaseText(store: RunStore): string {
  switch (store.phase) {
    case "idle":
      return "Ctrl+Enter runs the statement under the cursor, Ctrl+Shift+Enter the script.";
    case "connecting":
      return "Connecting…";
    case "preparing":
      return "Preparing…";
    case "confirming":
      return "Waiting for your confirmation.";
    case "running":
      return `Running… ${store.rowCount.toLocaleString("en-US")} rows`;
    case "completed":
      return `Done in ${store.elapsedMs} ms.`;
    case "failed":
      return "Failed.";
    case "cancelled":
      return "Cancelled.";
  }
}

export function RunResults({ tabId, hasProfile }: { tabId: string | null; hasProfile: boolean }) {
  const store = useRun(tabId);
  const [selected, setSelected] = useState(0);
  const sets = store?.resultSets ?? [];
  const active = Math.min(selected, Math.max(0, sets.length - 1));
  useEffect(() => setSelected(0), [store?.jobId]);
  // Escape cancels the active tab's run wherever the focus is (the editor,
  // the grid, the toolbar).
  useEffect(() => {
    if (!store) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !store.running) return;
      // Escape in a sheet (the quit confirmation, a form) is the sheet's.
      if (event.target instanceof Element && event.target.closest('[aria-modal="true"]')) return;
      event.preventDefault();
      void cancelRun(store);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [store]);

  if (!store || !tabId) {
    return <p className="orvane-results__empty">Run a query to see its results here.</p>;
  }
  const runner = editorRunner(tabId);
  const outcome = store.outcome;
  const limit = rowLimitText(outcome, MAX_ROWS);
  const notices = (outcome?.statements ?? []).flatMap((s) => s.notices ?? []);
  const risks = new Map(outcome ? (store.plan?.statements ?? []).map((p) => [p.statementId, p.safety]) : []);

  return (
    <div className="orvane-run" data-phase={store.phase}>
      <div className="orvane-run__toolbar">
        <button
          type="button"
          className="orvane-button"
          disabled={!hasProfile || store.running || !runner}
          title="Run the statement under the cursor (Ctrl+Enter)"
          onClick={() => runner?.("currentStatement")}
        >
          Run
        </button>
        <button
          type="button"
          className="orvane-button"
          disabled={!hasProfile || store.running || !runner}
          title="Run the script (Ctrl+Shift+Enter)"
          onClick={() => runner?.("script")}
        >
          Run script
        </button>
        <button
          type="button"
          className="orvane-button"
          disabled={store.phase !== "running"}
          title="Cancel the run (Escape)"
          onClick={() => void cancelRun(store)}
        >
          Cancel
        </button>
        <span className="orvane-run__phase" role="status">
          {hasProfile ? phaseText(store) : "Open a connection from the tree to run SQL in a tab of its own."}
        </span>
      </div>
      {store.plan && !store.confirmation && !outcome && <PlanRisks plan={store.plan} />}
      {store.confirmation && (
        <div className="orvane-run__confirm" role="alertdialog" aria-label="Confirm high-risk SQL">
          <p>These statements are high-risk. Run them?</p>
          <ul>
            {store.confirmation.statements.map((s, i) => (
              <li key={i}>
                <code>{s.text}</code> — {s.reason}
              </li>
            ))}
          </ul>
          <button type="button" className="orvane-button" onClick={() => store.confirmation?.answer(true)}>
            Run them
          </button>
          <button type="button" className="orvane-button" autoFocus onClick={() => store.confirmation?.answer(false)}>
            Don't run
          </button>
        </div>
      )}
      {store.error && (
        <p className="orvane-run__error" role="alert">
          {store.error}
        </p>
      )}
      {outcome && (
        <ul className="orvane-run__statements" aria-label="Statements">
          {outcome.message && !outcome.statements.some((s) => s.status === "failed") && (
            <li className="orvane-run__error">{outcome.message}</li>
          )}
          {outcome.statements.map((s, i) => (
            <li key={s.statementId} className={s.status === "failed" ? "orvane-run__error" : undefined}>
              {risks.has(s.statementId) && <RiskLabel safety={risks.get(s.statementId)!} />}{" "}
              {`Statement ${i + 1}: ${s.status}`}
              {s.rowsAffected !== null && s.status === "completed" && (s.resultSets ?? []).length === 0
                ? `, ${s.rowsAffected} ${s.rowsAffected === 1 ? "row" : "rows"} affected`
                : ""}
              {(s.resultSets ?? []).length > 0 ? `, ${rowsOf(store, s.statementId).toLocaleString("en-US")} rows` : ""}
              {`, ${s.elapsedMs} ms`}
              {s.message ? ` — ${s.message}` : ""}
              {s.error?.detail && <div className="orvane-run__notice">{`Detail: ${s.error.detail}`}</div>}
              {s.error?.hint && <div className="orvane-run__notice">{`Hint: ${s.error.hint}`}</div>}
            </li>
          ))}
          {notices.map((notice, i) => (
            <li key={`n${i}`} className="orvane-run__notice">
              {notice}
            </li>
          ))}
          {limit && <li className="orvane-run__notice">{limit}</li>}
        </ul>
      )}
      {sets.length > 1 && (
        <div className="orvane-run__sets" role="tablist" aria-label="Result sets">
          {sets.map((set, i) => (
            <button
              key={set.resultSetId}
              type="button"
              role="tab"
              aria-selected={i === active}
              className="orvane-tabs__title"
              onClick={() => setSelected(i)}
            >
              {`Result ${i + 1} (${set.rowCount.toLocaleString("en-US")})`}
            </button>
          ))}
        </div>
      )}
      <ResultGrid key={sets[active]?.resultSetId ?? "none"} store={store} index={active} />
    </div>
  );
}
