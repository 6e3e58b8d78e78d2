// Subscribes a component to one editor tab's run store (kept outside React):
// the component renders again whenever the run reports a change.
import { useCallback, useSyncExternalStore } from "react";
import { runStore, type RunStore } from "../../state/sqlRun";

export function useRun(tabId: string | null): RunStore | null {
  const store = tabId ? runStore(tabId) : null;
  useSyncExternalStore(
    useCallback((listener) => (store ? store.subscribe(listener) : () => {}), [store]),
    () => store?.version ?? 0,
  );
  return store;
}
