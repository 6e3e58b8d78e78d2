// The workbench: the connection tree on the left, the editor tabs in the
// centre over the results, and the status bar along the bottom.
import { useEffect, useReducer } from "react";
import { ConnectionTree } from "./components/ConnectionTree";
import { EditorTabs } from "./components/EditorTabs";
import { ResultsPane } from "./components/ResultsPane";
import { Split } from "./components/Split";
import { StatusBar, type LinkState } from "./components/StatusBar";
import { initialTabs, tabsReducer } from "./state/tabs";

export function App({ link }: { link: LinkState }) {
  const [tabs, dispatch] = useReducer(tabsReducer, initialTabs, (state) => tabsReducer(state, { type: "open" }));

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const key = event.key.toLowerCase();
      if (key === "t" && !event.shiftKey) dispatch({ type: "open" });
      else if (key === "w" && !event.shiftKey && tabs.activeId) dispatch({ type: "close", id: tabs.activeId });
      else if (event.key === "Tab") dispatch({ type: "activate-next", step: event.shiftKey ? -1 : 1 });
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [tabs.activeId]);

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
      <StatusBar link={link} connection={active?.profileId ? active.title : null} tabId={active?.id ?? null} />
    </div>
  );
}
