// The workbench: the connection tree on the left, the editor tabs in the
// centre over the results, and the status bar along the bottom.
import { lazy, Suspense, useEffect, useReducer, useRef, useState } from "react";
import { ConnectionTree } from "./components/ConnectionTree";
import { EditorTabs } from "./components/EditorTabs";
import { ResultsPane } from "./components/ResultsPane";
import { Split } from "./components/Split";
import { StatusBar, type LinkState } from "./components/StatusBar";
import { initialTabs, tabsReducer, type TabsAction } from "./state/tabs";
// BEGIN session
import { KeyboardHelp } from "./components/KeyboardHelp";
import { QuitConfirm } from "./components/QuitConfirm";
import { shortcutFor } from "./state/shortcuts";
import { editorRunner } from "./state/sqlRun";
import { tabPersistence } from "./state/tabStateLive";

// The last run's tabs are asked for once per page.
let restoring: Promise<void> | null = null;

function restoreTabs(dispatch: (action: TabsAction) => void, openIds: () => string[]) {
  restoring ??= tabPersistence
    .restore((index) => `tab-r${index + 1}`)
    .then((plan) => {
      if (!plan) return;
      // The blank tab a fresh page opens gives way to the restored ones.
      const drop = openIds().filter((id) => tabPersistence.isBlank(id));
      dispatch({ type: "restore", tabs: plan.tabs, activeId: plan.activeId, drop });
    });
}
// END session

const SettingsSheet = lazy(() => import("./components/settings/SettingsSheet"));

export function App({ link }: { link: LinkState }) {
  const [tabs, dispatch] = useReducer(tabsReducer, initialTabs, (state) => tabsReducer(state, { type: "open" }));
  const [settingsOpen, setSettingsOpen] = useState(false);

  // BEGIN session
  const [help, setHelp] = useState(false);
  const current = useRef(tabs);
  current.current = tabs;
  useEffect(() => {
    restoreTabs(dispatch, () =>
      current.current.tabs.filter((tab) => !tab.table && tab.profileId === null).map((tab) => tab.id),
    );
  }, []);
  useEffect(() => tabPersistence.update(tabs), [tabs]);

  // The shortcuts work wherever the focus is (editor, grid, tree), except
  // inside a sheet that holds the focus. Taken before the focused element
  // sees the key, so the tree's Enter or the grid's own keys do not act too.
  // Escape (cancel) is the results' own (RunResults).
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = shortcutFor(event);
      if (action === null || action === "cancel") return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest('[aria-modal="true"]')) return;
      const activeId = current.current.activeId;
      if (action === "run" || action === "run-script") {
        // The editor runs its own keys (its selection is at hand there).
        if (target?.closest(".cm-editor")) return;
        const runner = activeId ? editorRunner(activeId) : undefined;
        if (!runner) return;
        runner(action === "run" ? "currentStatement" : "script");
      } else if (action === "new-tab") dispatch({ type: "open" });
      else if (action === "close-tab") {
        if (activeId) dispatch({ type: "close", id: activeId });
      } else if (action === "next-tab" || action === "previous-tab")
        dispatch({ type: "activate-next", step: action === "next-tab" ? 1 : -1 });
      else if (action === "help") setHelp(true);
      else if (action === "settings") setSettingsOpen(true);
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);
  // END session

  const active = tabs.tabs.find((tab) => tab.id === tabs.activeId);

  return (
    <div className="orvane-shell">
      <aside className="orvane-shell__side">
        <ConnectionTree
          onOpenEditor={(profileId, title) => dispatch({ type: "open", profileId, title })}
          onOpenTable={(table) =>
            dispatch({
              type: "open",
              profileId: table.profileId,
              title: table.title ?? `${table.schemaName}.${table.tableName}`,
              table: { profileId: table.profileId, schemaName: table.schemaName, tableName: table.tableName },
            })
          }
        />
      </aside>
      <main className="orvane-shell__main">
        {/* A table tab has its own grid: no run results below it. */}
        <Split
          top={<EditorTabs tabs={tabs} dispatch={dispatch} />}
          bottom={<ResultsPane tabId={active?.id ?? null} hasProfile={Boolean(active?.profileId)} />}
          bottomHidden={Boolean(active?.table)}
        />
      </main>
      <StatusBar
        link={link}
        connection={active?.profileId ? active.title : null}
        tabId={active?.id ?? null}
        onOpenSettings={() => setSettingsOpen(true)}
        onKeyboardHelp={() => setHelp(true)}
      />
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsSheet onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
      {help && <KeyboardHelp onClose={() => setHelp(false)} />}
      <QuitConfirm />
    </div>
  );
}
