// Reasons not to quit yet. Each part of the window that holds unsaved work
// registers a guard; the quit confirmation asks every guard for its reasons
// (plain language, e.g. "An open transaction in editor 2 (Local PG)").
const guards = new Set<() => string[]>();

export function registerQuitGuard(fn: () => string[]): () => void {
  guards.add(fn);
  return () => {
    guards.delete(fn);
  };
}
