// The window's quit: the flow of ./quit over the real steps, and the guards
// this part of the workbench registers (running SQL, editor text that could
// not be saved for the next start).
import { call, onEvent } from "../bridge/commands";
import { createQuitFlow } from "./quit";
import { quitReasons, registerQuitGuard } from "./quitGuards";
import { runStores, type RunStore } from "./sqlRun";
import { cancelRun } from "./sqlRunner";
import { tabPersistence } from "./tabStateLive";

// How long Quit waits for cancelled runs to end, and for the tabs' save.
const RUNS_END_LIMIT_MS = 5000;
const FLUSH_LIMIT_MS = 3000;

function titleOf(tabId: string): string {
  return tabPersistence.openTabs().find((tab) => tab.id === tabId)?.title ?? tabId;
}

function busy(store: RunStore): boolean {
  return store.running || store.phase === "confirming";
}

registerQuitGuard(() =>
  runStores()
    .filter(([, store]) => busy(store))
    .map(([tabId]) => `A query is running in “${titleOf(tabId)}”; quitting cancels it.`),
);

registerQuitGuard(() =>
  tabPersistence
    .unsavedTabs()
    .map((tab) => `The text in “${tab.title}” could not be saved for the next start.`),
);

function within(limitMs: number, work: Promise<unknown>): Promise<void> {
  return new Promise((done) => {
    const timer = setTimeout(done, limitMs);
    work.then(
      () => {
        clearTimeout(timer);
        done();
      },
      () => {
        clearTimeout(timer);
        done();
      },
    );
  });
}

function ended(store: RunStore): Promise<void> {
  return new Promise((done) => {
    if (!busy(store)) return done();
    const unsubscribe = store.subscribe(() => {
      if (busy(store)) return;
      unsubscribe();
      done();
    });
  });
}

async function cancelRuns(): Promise<void> {
  const waits: Promise<void>[] = [];
  for (const [, store] of runStores()) {
    if (!busy(store)) continue;
    store.confirmation?.answer(false);
    void cancelRun(store);
    waits.push(ended(store));
  }
  await within(RUNS_END_LIMIT_MS, Promise.all(waits));
}

export const quitFlow = createQuitFlow({
  reasons: quitReasons,
  flush: () => within(FLUSH_LIMIT_MS, tabPersistence.flush()),
  cancelRuns,
  close: () => call("close_application"),
});

onEvent("request-application-quit", () => {
  void quitFlow.requested();
});
