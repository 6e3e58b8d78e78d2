// The editor tabs in the centre: a tab strip and the active tab's editor.
// Every open tab keeps its editor (hidden when inactive), so switching tabs
// keeps what was typed.
import type { Dispatch } from "react";
import type { TabsAction, TabsState } from "../state/tabs";
import { askConfirmation, runStore } from "../state/sqlRun";
import { SqlEditor, TableView } from "./lazyViews";
import { holdCloseForTransaction } from "../state/transaction";

export function EditorTabs({ tabs, dispatch }: { tabs: TabsState; dispatch: Dispatch<TabsAction> }) {
  return (
    <section className="orvane-tabs" aria-label="Editors">
      <div className="orvane-tabs__strip" role="tablist">
        {tabs.tabs.map((tab) => (
          <div key={tab.id} className="orvane-tabs__tab" data-active={tab.id === tabs.activeId}>
            <button
              type="button"
              role="tab"
              aria-selected={tab.id === tabs.activeId}
              className="orvane-tabs__title"
              onClick={() => dispatch({ type: "activate", id: tab.id })}
            >
              {tab.title}
            </button>
            <button
              type="button"
              className="orvane-icon-button"
              aria-label={`Close ${tab.title}`}
              onClick={() =>
                holdCloseForTransaction(tab.id)
                  ? dispatch({ type: "activate", id: tab.id })
                  : dispatch({ type: "close", id: tab.id })
              }
            >
              ×
            </button>
          </div>
        ))}
        <button
          type="button"
          className="orvane-icon-button orvane-tabs__new"
          aria-label="New editor tab"
          title="New editor tab (Ctrl+T)"
          onClick={() => dispatch({ type: "open" })}
        >
          +
        </button>
      </div>
      <div className="orvane-tabs__body">
        {tabs.tabs.length === 0 && <p className="orvane-tabs__empty">Open a new tab to write SQL.</p>}
        {tabs.tabs.map((tab) => (
          <div key={tab.id} className="orvane-tabs__panel" role="tabpanel" hidden={tab.id !== tabs.activeId}>
            {tab.table ? (
              <TableView table={tab.table} paneId={tab.id} active={tab.id === tabs.activeId} title={tab.title} />
            ) : (
              <SqlEditor
                label={`SQL editor: ${tab.title}`}
                title={tab.title}
                tabId={tab.id}
                profileId={tab.profileId}
                confirm={(plan, sql) => askConfirmation(runStore(tab.id), plan, sql)}
              />
            )}
          </div>
        ))}
      </div>
    </section>
  );
}
