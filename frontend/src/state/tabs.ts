// The editor tabs: which tabs are open, in which order, and which one is
// active. Pure state, changed only through tabsReducer.

export interface EditorTab {
  id: string;
  title: string;
  // The connection the tab's editor runs against, when one is chosen.
  profileId: string | null;
  // A table tab shows this table instead of an editor.
  table?: { profileId: string; schemaName: string; tableName: string };
}

export interface TabsState {
  tabs: EditorTab[];
  activeId: string | null;
  // Numbers the next new tab's id and its default title.
  nextNumber: number;
}

export type TabsAction =
  | {
      type: "open";
      profileId?: string | null;
      title?: string;
      table?: { profileId: string; schemaName: string; tableName: string };
    }
  | { type: "close"; id: string }
  | { type: "activate"; id: string }
  | { type: "activate-next"; step: 1 | -1 }
  // Tabs brought back from the last run (ids made by the caller, unique),
  // placed before the open ones; `drop` names open tabs to close first (blank
  // ones), `activeId` the restored tab to show.
  | { type: "restore"; tabs: EditorTab[]; activeId: string | null; drop: string[] };

export const initialTabs: TabsState = { tabs: [], activeId: null, nextNumber: 1 };

export function tabsReducer(state: TabsState, action: TabsAction): TabsState {
  switch (action.type) {
    case "open": {
      // A table already open in a tab is shown again, not opened twice.
      const table = action.table;
      const open = table
        ? state.tabs.find(
            (t) =>
              t.table?.profileId === table.profileId &&
              t.table.schemaName === table.schemaName &&
              t.table.tableName === table.tableName,
          )
        : undefined;
      if (open) return { ...state, activeId: open.id };
      const number = state.nextNumber;
      const tab: EditorTab = {
        id: `tab-${number}`,
        title: action.title ?? `Query ${number}`,
        profileId: action.profileId ?? null,
        ...(action.table ? { table: action.table } : {}),
      };
      // A new tab goes right after the active one.
      const at = state.activeId === null ? state.tabs.length : state.tabs.findIndex((t) => t.id === state.activeId) + 1;
      const tabs = [...state.tabs.slice(0, at), tab, ...state.tabs.slice(at)];
      return { tabs, activeId: tab.id, nextNumber: number + 1 };
    }
    case "close": {
      const index = state.tabs.findIndex((t) => t.id === action.id);
      if (index < 0) return state;
      const tabs = state.tabs.filter((t) => t.id !== action.id);
      let activeId = state.activeId;
      if (activeId === action.id) {
        // The neighbour on the right takes over, else the one on the left.
        activeId = tabs.length === 0 ? null : tabs[Math.min(index, tabs.length - 1)].id;
      }
      return { ...state, tabs, activeId };
    }
    case "activate":
      return state.tabs.some((t) => t.id === action.id) ? { ...state, activeId: action.id } : state;
    case "activate-next": {
      if (state.tabs.length === 0) return state;
      const index = state.tabs.findIndex((t) => t.id === state.activeId);
      const next = (index + action.step + state.tabs.length) % state.tabs.length;
      return { ...state, activeId: state.tabs[next].id };
    }
    case "restore": {
      const taken = new Set(state.tabs.map((t) => t.id));
      const restored = action.tabs.filter((t) => !taken.has(t.id));
      if (restored.length === 0) return state;
      const kept = state.tabs.filter((t) => !action.drop.includes(t.id));
      const tabs = [...restored, ...kept];
      // A tab the user is on stays active; the restored active tab replaces
      // only a dropped blank one (or none).
      const activeId = kept.some((t) => t.id === state.activeId)
        ? state.activeId
        : action.activeId !== null && restored.some((t) => t.id === action.activeId)
          ? action.activeId
          : tabs[0].id;
      // New tabs are numbered past the restored "Query N" titles.
      let nextNumber = state.nextNumber;
      for (const tab of restored) {
        const number = /^Query (\d+)$/.exec(tab.title);
        if (number) nextNumber = Math.max(nextNumber, Number(number[1]) + 1);
      }
      return { tabs, activeId, nextNumber };
    }
  }
}
