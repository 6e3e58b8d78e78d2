// The heavy views (the CodeMirror editor and the canvas grids) live in chunks
// of their own, so the entry chunk stays small and the workbench's shell is
// painted before they are fetched and parsed: no chunk loads before
// preloadViews() is called (the entry calls it once the first frame is
// painted); a view rendered before then shows a placeholder until its chunk
// has come.
import { lazy, Suspense, type ComponentProps, type ReactNode } from "react";

let allowLoading: () => void = () => {};
const loadingAllowed = new Promise<void>((resolve) => {
  allowLoading = resolve;
});

const loadSqlEditor = () => loadingAllowed.then(() => import("./SqlEditor"));
const loadTableView = () => loadingAllowed.then(() => import("./table/TableView"));
const loadRunResults = () => loadingAllowed.then(() => import("./sqlrun/RunResults"));

const LazySqlEditor = lazy(() => loadSqlEditor().then((module) => ({ default: module.SqlEditor })));
const LazyTableView = lazy(() => loadTableView().then((module) => ({ default: module.TableView })));
const LazyRunResults = lazy(() => loadRunResults().then((module) => ({ default: module.RunResults })));

// Lets the heavy chunks load and starts loading every one of them; a failure
// shows when its view renders.
export function preloadViews(): void {
  allowLoading();
  for (const load of [loadSqlEditor, loadRunResults, loadTableView]) load().catch(() => {});
}

function Loading({ children }: { children: ReactNode }) {
  return <Suspense fallback={<div className="orvane-loading" aria-busy="true" />}>{children}</Suspense>;
}

export function SqlEditor(props: ComponentProps<typeof LazySqlEditor>) {
  return (
    <Loading>
      <LazySqlEditor {...props} />
    </Loading>
  );
}

export function TableView(props: ComponentProps<typeof LazyTableView>) {
  return (
    <Loading>
      <LazyTableView {...props} />
    </Loading>
  );
}

export function RunResults(props: ComponentProps<typeof LazyRunResults>) {
  return (
    <Loading>
      <LazyRunResults {...props} />
    </Loading>
  );
}
