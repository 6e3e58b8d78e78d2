// The store behind ./connections: which saved profiles are connected.
//
//   connections.get()            the connected profile ids (a new set after
//                                every change)
//   connections.stateOf(id)      "offline" | "connecting" | "connected" and
//                                the back end's last message for it
//   connections.subscribe(fn)    fn() after every change; gives unsubscribe
//   connections.connect(id)      resolves once the profile is connected,
//                                rejects with the back end's error text
//   connections.disconnect(id)
//
// The live state comes from the connection tree's listing (seed), from the
// answers of connect and disconnect, and from the back end's events
// "profile-connection-changed" (the connection monitor: idle, lost,
// reconnected) and "profile-auto-connect-status".
import type { ConnectionTree, ProfileConnectionStatus } from "../bridge/commands";
import { errorText } from "../bridge/errors";

export type LiveState = "offline" | "connecting" | "connected";

export interface ProfileLive {
  state: LiveState;
  message: string | null;
}

export interface ConnectionBackend {
  connect(profileId: string): Promise<ProfileConnectionStatus>;
  disconnect(profileId: string): Promise<ProfileConnectionStatus>;
}

export interface ConnectionStore {
  get(): ReadonlySet<string>;
  stateOf(profileId: string): ProfileLive;
  subscribe(listener: () => void): () => void;
  connect(profileId: string): Promise<void>;
  disconnect(profileId: string): Promise<void>;
  seed(tree: ConnectionTree): void;
  apply(status: ProfileConnectionStatus): void;
}

const OFFLINE: ProfileLive = Object.freeze({ state: "offline", message: null });

export function createConnectionStore(backend: ConnectionBackend): ConnectionStore {
  const live = new Map<string, ProfileLive>();
  // One connect per profile at a time: a second request joins the first.
  const pending = new Map<string, Promise<void>>();
  const listeners = new Set<() => void>();
  let connected: ReadonlySet<string> = new Set();

  function changed() {
    const next = new Set<string>();
    for (const [id, entry] of live) if (entry.state === "connected") next.add(id);
    connected = next;
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch (error) {
        console.error(error);
      }
    }
  }

  function set(profileId: string, entry: ProfileLive) {
    live.set(profileId, entry);
    changed();
  }

  function fromStatus(status: ProfileConnectionStatus): ProfileLive {
    return { state: status.state === "connected" ? "connected" : "offline", message: status.message ?? null };
  }

  function apply(status: ProfileConnectionStatus) {
    if (!status || typeof status.profileId !== "string") return;
    // An answer for a profile being connected settles through its connect.
    if (pending.has(status.profileId) && status.state !== "connected") return;
    set(status.profileId, fromStatus(status));
  }

  function seed(tree: ConnectionTree) {
    const seen = new Set<string>();
    for (const workspace of tree.workspaces ?? []) {
      for (const environment of workspace.environments ?? []) {
        for (const profile of environment.connections ?? []) {
          seen.add(profile.id);
          if (pending.has(profile.id)) continue;
          live.set(profile.id, {
            state: profile.state === "connected" ? "connected" : "offline",
            message: profile.statusMessage ?? null,
          });
        }
      }
    }
    // Profiles no longer listed (deleted) are forgotten.
    for (const id of [...live.keys()]) if (!seen.has(id) && !pending.has(id)) live.delete(id);
    changed();
  }

  function connect(profileId: string): Promise<void> {
    const running = pending.get(profileId);
    if (running) return running;
    const previous = live.get(profileId) ?? OFFLINE;
    set(profileId, { state: "connecting", message: null });
    const attempt = backend.connect(profileId).then(
      (status) => {
        pending.delete(profileId);
        const entry = fromStatus(status);
        set(profileId, entry);
        if (entry.state !== "connected") throw entry.message ?? "The connection was not opened.";
      },
      (error) => {
        pending.delete(profileId);
        const message = errorText(error);
        set(profileId, { state: previous.state === "connected" ? "connected" : "offline", message });
        throw message;
      },
    );
    pending.set(profileId, attempt);
    return attempt;
  }

  async function disconnect(profileId: string): Promise<void> {
    try {
      apply(await backend.disconnect(profileId));
    } catch (error) {
      const message = errorText(error);
      set(profileId, { ...(live.get(profileId) ?? OFFLINE), message });
      throw message;
    }
  }

  return {
    get: () => connected,
    stateOf: (profileId) => live.get(profileId) ?? OFFLINE,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    connect,
    disconnect,
    seed,
    apply,
  };
}

// The code of a rejected call's CommandError, or null.
export function errorCode(error: unknown): string | null {
  if (error !== null && typeof error === "object" && typeof (error as { code?: unknown }).code === "string") {
    return (error as { code: string }).code;
  }
  return null;
}
