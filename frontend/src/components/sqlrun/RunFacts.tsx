// The status bar's facts of the active tab's run: its row count and elapsed
// time, counting while it runs.
import { useEffect, useState } from "react";
import { useRun } from "./useRun";

export function RunFacts({ tabId }: { tabId: string | null }) {
  const store = useRun(tabId);
  const running = store?.running ?? false;
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(performance.now()), 100);
    return () => clearInterval(timer);
  }, [running]);
  if (!store || store.phase === "idle") return null;
  const elapsed = running ? Math.max(0, Math.round(now - store.startedAt)) : store.elapsedMs;
  return (
    <>
      <span className="orvane-status__item" data-run-rows={store.rowCount}>
        {`${store.rowCount.toLocaleString("en-US")} ${store.rowCount === 1 ? "row" : "rows"}`}
      </span>
      <span className="orvane-status__item">{`${elapsed.toLocaleString("en-US")} ms`}</span>
    </>
  );
}
