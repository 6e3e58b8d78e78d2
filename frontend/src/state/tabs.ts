// The editor tabs: which tabs are open, in which order, and which one is
// active. Pure state, changed only through tabsReducer.

export interface EditorTab {
  id: string;
  title: string;
  // The connection the tab's editor runs against, when one is chosen.
  profileId: string | null;
}

export interface TabsState {
  tabs: EditorTab[];
  activeId: string | null;
  // Numbers the next new tab's id and its default title.
  nextNumber: number;
}

export type TabsAction =
  | { type: "open"; profileId?: string | null; title?: string }
  | { type: "close"; id: string }
  | { type: "activate"; id: string }
  | { type: "activate-next"; step: 1 | -1 };

export const initialTabs: TabsState = { tabs: [], activeId: null, nextNumber: 1 };

export function tabsReducer(state: TabsState, action: TabsAction): TabsState {
  switch (action.type) {
    case "open": {
      const number = state.nextNumber;
      const tab: EditorTab = {
        id: `tab-${number}`,
        title: action.title ?? `Query ${number}`,
        profileId: action.profileId ?? null,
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
  }
}
