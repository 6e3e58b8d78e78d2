// Which saved profiles are connected, for every part of the workbench:
//
//   connections.get()          the connected profile ids
//   connections.subscribe(fn)  fn() after every change; gives unsubscribe
//   connections.connect(id)    resolves once connected, rejects with the
//                              back end's error text
//   connections.stateOf(id)    "offline" | "connecting" | "connected", message
//   ensureConnected(id)        connect(id) unless the profile is connected
//   useConnectedProfiles()     the connected set, as React state
//
// It follows the back end's connection events from the first import on.
import { useSyncExternalStore } from "react";
import { call, onEvent } from "../bridge/commands";
import { createConnectionStore, type ProfileLive } from "./connectionStore";

export type { LiveState, ProfileLive } from "./connectionStore";

export const connections = createConnectionStore({
  connect: (profileId) => call("connect_saved_profile", { profileId }),
  disconnect: (profileId) => call("disconnect_saved_profile", { profileId }),
});

onEvent("profile-connection-changed", ({ payload }) => connections.apply(payload?.status));
onEvent("profile-auto-connect-status", ({ payload }) => connections.apply(payload));

export function connect(profileId: string): Promise<void> {
  return connections.connect(profileId);
}

// Reads that open a profile's sessions on their own (its object tree, a
// table preview) connect it through here first, so the tree shows the
// connection they use instead of an offline profile.
export function ensureConnected(profileId: string): Promise<void> {
  return connections.stateOf(profileId).state === "connected" ? Promise.resolve() : connections.connect(profileId);
}

export function useConnectedProfiles(): ReadonlySet<string> {
  return useSyncExternalStore(connections.subscribe, connections.get);
}

// The live state of one profile, as React state.
export function useProfileLive(profileId: string): ProfileLive {
  return useSyncExternalStore(connections.subscribe, () => connections.stateOf(profileId));
}
