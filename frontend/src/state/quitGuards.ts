// Reasons to ask before the application quits. Each part of the window that
// holds work a quit would lose registers a guard; a guard answers the
// plain-language reasons that hold now (none when nothing would be lost).
const guards = new Set<() => string[]>();

export function registerQuitGuard(fn: () => string[]): () => void {
  guards.add(fn);
  return () => {
    guards.delete(fn);
  };
}
