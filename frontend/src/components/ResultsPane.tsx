// Where a query's results will appear.
export function ResultsPane() {
  return (
    <section className="orvane-results" aria-label="Results">
      <header className="orvane-pane-header">
        <span>Results</span>
      </header>
      <p className="orvane-results__empty">Run a query to see its results here.</p>
    </section>
  );
}
