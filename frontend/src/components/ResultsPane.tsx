// Where a query's results appear: the active editor tab's run.
import { RunResults } from "./lazyViews";

export function ResultsPane({ tabId, hasProfile }: { tabId?: string | null; hasProfile?: boolean }) {
  return (
    <section className="orvane-results" aria-label="Results">
      <header className="orvane-pane-header">
        <span>Results</span>
      </header>
      <RunResults tabId={tabId ?? null} hasProfile={hasProfile ?? false} />
    </section>
  );
}
