// The heavy views (the CodeMirror editor and the canvas grids) live in chunks
// of their own, so the entry chunk stays small and the workbench's shell is
// painted before they are parsed. Each chunk starts loading when its view is
// first rendered, or earlier through preloadViews() right after the first
// paint.
import { lazy, Suspense, type ComponentProps, type ReactNode } from "react";

const loadSqlEditor = () => import("./SqlEditor");
const loadTableView = () => import("./table/TableView");
const loadRunResults = () => import("./sqlrun/RunResults");

const LazySqlEditor = lazy(() => loadSqlEditor().then((module) => ({ default: module.SqlEditor })));
const LazyTableView = lazy(() => loadTableView().then((module) => ({ default: module.TableView })));
const LazyRunResults = lazy(() => loadRunResults().then((module) => ({ default: module.RunResults })));

// Starts loading every heavy chunk; a failure shows when the view renders.
export function preloadViews(): void {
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
