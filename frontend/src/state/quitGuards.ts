// Reasons not to quit without asking. Every part of the workbench that can
// hold work a quit would lose registers a guard: a function that gives, in
// plain language, what would be lost now ("A query is running in Query 2
// (Local PG)"); an empty list means nothing.
//
//   const unregister = registerQuitGuard(() => [...reasons]);
//   quitReasons()   every guard's reasons, in registration order
type QuitGuard = () => string[];

// One entry per registration, so the same function registered twice is
// asked twice and unregistered once per call.
const guards = new Set<{ guard: QuitGuard }>();

export function registerQuitGuard(fn: () => string[]): () => void {
  const entry = { guard: fn };
  guards.add(entry);
  return () => {
    guards.delete(entry);
  };
}

// A guard that throws cannot tell what it holds: the quit asks, with a
// reason that says so.
export function quitReasons(): string[] {
  const reasons: string[] = [];
  for (const { guard } of [...guards]) {
    try {
      const given = guard();
      if (Array.isArray(given)) for (const reason of given) if (typeof reason === "string" && reason !== "") reasons.push(reason);
    } catch (error) {
      reasons.push(`Orvane could not check for unsaved work: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  return reasons;
}
