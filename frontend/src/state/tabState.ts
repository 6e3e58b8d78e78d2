// The open tabs, kept in the local store so that a restart brings them back.
//
// Each workspace keeps its own tabs (save_workspace_tab_state /
// load_workspace_tab_state): a tab belongs to the workspace of its
// connection; a tab without one (or whose connection is no longer listed)
// belongs to the first workspace of the tree. The payload, format
// TAB_STATE_VERSION, is a JSON object:
//
//   { "tabs": [ { "uid", "position", "title", "profileId",
//                 "text", "anchor", "head" }                 an editor tab
//             | { "uid", "position", "title", "profileId",
//                 "table": { "profileId", "schemaName", "tableName" } } ],
//     "activeUid": text or null }
//
// `position` orders the tabs of all workspaces in the window; `uid` is unique
// per tab and run, so a tab found in two workspaces' states (a move whose
// second save failed) comes back once.
//
// Lifecycle of the persistence (createTabPersistence):
//
//   waiting --restore() ends--> live --change--> save in DEBOUNCE_MS
//   live --flush()--> every workspace whose payload changed is saved now
//
// Nothing is saved before the restore has ended: the blank tab of a fresh
// page must never overwrite the tabs it is about to bring back. A workspace
// whose state could not be read is never written in this run (its stored
// tabs stay for the next one); the tabs that belong to it count as unsaved.
// When the restore cannot even list the workspaces, nothing is written.
import type { ConnectionTree } from "../bridge/commands";
import type { EditorTab, TabsState } from "./tabs";

export const TAB_STATE_VERSION = 1;
// The largest payload the store takes, in UTF-8 bytes.
export const MAX_PAYLOAD_BYTES = 524_288;
export const DEBOUNCE_MS = 800;

// What an editor shows: its text and its selection (UTF-16 offsets).
export interface EditorContent {
  text: string;
  anchor: number;
  head: number;
}

type TableRef = NonNullable<EditorTab["table"]>;

export interface SavedTab {
  uid: string;
  position: number;
  title: string;
  profileId: string | null;
  text?: string;
  anchor?: number;
  head?: number;
  table?: TableRef;
}

export interface SavedPayload {
  tabs: SavedTab[];
  activeUid: string | null;
}

// --- Building the payloads ---------------------------------------------------

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

// Which workspace each listed profile belongs to, and the first workspace.
export function workspaceIndex(tree: ConnectionTree | null): { home: string | null; of: Map<string, string> } {
  const of = new Map<string, string>();
  const workspaces = tree?.workspaces ?? [];
  for (const workspace of workspaces)
    for (const environment of workspace.environments ?? [])
      for (const profile of environment.connections ?? []) of.set(profile.id, workspace.id);
  return { home: workspaces[0]?.id ?? null, of };
}

export interface BuiltPayloads {
  // Workspace id -> payload text, for every workspace of the tree.
  payloads: Map<string, string>;
  // The tab ids of each workspace.
  members: Map<string, string[]>;
  // Tabs whose text is not in any payload: no workspace to keep it in, or
  // too long for the store (those are kept without their text).
  textLeftOut: string[];
}

export function buildPayloads(
  state: TabsState,
  contents: ReadonlyMap<string, EditorContent>,
  tree: ConnectionTree | null,
  uidOf: (tabId: string) => string,
): BuiltPayloads {
  const { home, of } = workspaceIndex(tree);
  const byWorkspace = new Map<string, SavedTab[]>();
  for (const workspace of tree?.workspaces ?? []) byWorkspace.set(workspace.id, []);
  const textLeftOut: string[] = [];
  const members = new Map<string, string[]>();
  state.tabs.forEach((tab, position) => {
    const profile = tab.table?.profileId ?? tab.profileId;
    const workspace = (profile !== null ? of.get(profile) : undefined) ?? home;
    const content = contents.get(tab.id);
    if (workspace === null) {
      if (!tab.table && content && content.text !== "") textLeftOut.push(tab.id);
      return;
    }
    const saved: SavedTab = { uid: uidOf(tab.id), position, title: tab.title, profileId: tab.profileId };
    if (tab.table) saved.table = { ...tab.table };
    else {
      saved.text = content?.text ?? "";
      saved.anchor = content?.anchor ?? 0;
      saved.head = content?.head ?? 0;
    }
    byWorkspace.get(workspace)!.push(saved);
    members.set(workspace, [...(members.get(workspace) ?? []), tab.id]);
  });
  const activeUid = state.activeId === null ? null : uidOf(state.activeId);
  const payloads = new Map<string, string>();
  for (const [workspace, tabs] of byWorkspace) {
    const payload: SavedPayload = { tabs, activeUid: tabs.some((t) => t.uid === activeUid) ? activeUid : null };
    let text = JSON.stringify(payload);
    // Too long for the store: the longest texts go first, the tabs stay.
    while (utf8Length(text) > MAX_PAYLOAD_BYTES) {
      let longest: SavedTab | null = null;
      for (const tab of tabs) if ((tab.text?.length ?? 0) > (longest?.text?.length ?? 0)) longest = tab;
      if (longest === null) break;
      longest.text = "";
      longest.anchor = 0;
      longest.head = 0;
      const tabId = members.get(workspace)![tabs.indexOf(longest)];
      textLeftOut.push(tabId);
      text = JSON.stringify(payload);
    }
    // Without texts left to shorten (thousands of tabs) the payload still
    // does not fit: nothing of this workspace can be kept.
    if (utf8Length(text) > MAX_PAYLOAD_BYTES) {
      for (const tabId of members.get(workspace) ?? []) if (!textLeftOut.includes(tabId)) textLeftOut.push(tabId);
      continue;
    }
    payloads.set(workspace, text);
  }
  return { payloads, members, textLeftOut };
}

// --- Reading the payloads back -------------------------------------------------

const isText = (value: unknown): value is string => typeof value === "string";
const isOffset = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0;

function readTable(value: unknown): TableRef | null {
  if (value === null || typeof value !== "object") return null;
  const table = value as Record<string, unknown>;
  if (!isText(table.profileId) || !isText(table.schemaName) || !isText(table.tableName)) return null;
  if (table.profileId === "" || table.tableName === "") return null;
  return { profileId: table.profileId, schemaName: table.schemaName, tableName: table.tableName };
}

// The tabs of a stored payload; null for another format version or a payload
// that is not one of ours. A tab that does not read is left out, the others
// stay.
export function parsePayload(version: number, text: string): SavedPayload | null {
  if (version !== TAB_STATE_VERSION) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const payload = value as Record<string, unknown>;
  if (!Array.isArray(payload.tabs)) return null;
  const tabs: SavedTab[] = [];
  for (const item of payload.tabs as unknown[]) {
    if (item === null || typeof item !== "object") continue;
    const tab = item as Record<string, unknown>;
    if (!isText(tab.uid) || !isText(tab.title) || typeof tab.position !== "number" || !Number.isFinite(tab.position))
      continue;
    const profileId = isText(tab.profileId) && tab.profileId !== "" ? tab.profileId : null;
    if (tab.table !== undefined) {
      const table = readTable(tab.table);
      if (table) tabs.push({ uid: tab.uid, position: tab.position, title: tab.title, profileId, table });
      continue;
    }
    const body = isText(tab.text) ? tab.text : "";
    const clamp = (offset: unknown) => (isOffset(offset) ? Math.min(offset, body.length) : 0);
    tabs.push({
      uid: tab.uid,
      position: tab.position,
      title: tab.title,
      profileId,
      text: body,
      anchor: clamp(tab.anchor),
      head: clamp(tab.head),
    });
  }
  return { tabs, activeUid: isText(payload.activeUid) ? payload.activeUid : null };
}

export interface RestorePlan {
  tabs: EditorTab[];
  contents: Map<string, EditorContent>;
  activeId: string | null;
}

// The tabs to bring back from the payloads read (in the tree's workspace
// order), with new ids from `idOf`. A table whose connection is gone is
// dropped; an editor whose connection is gone comes back without one, so its
// text is not lost.
export function restorePlan(
  payloads: SavedPayload[],
  tree: ConnectionTree | null,
  idOf: (index: number) => string,
): RestorePlan {
  const { of } = workspaceIndex(tree);
  const seen = new Set<string>();
  const found: SavedTab[] = [];
  let activeUid: string | null = null;
  for (const payload of payloads) {
    for (const tab of payload.tabs) {
      if (seen.has(tab.uid)) continue;
      seen.add(tab.uid);
      found.push(tab);
    }
    if (activeUid === null && payload.activeUid !== null) activeUid = payload.activeUid;
  }
  found.sort((a, b) => a.position - b.position);
  const tabs: EditorTab[] = [];
  const contents = new Map<string, EditorContent>();
  let activeId: string | null = null;
  for (const saved of found) {
    if (saved.table && !of.has(saved.table.profileId)) continue;
    const id = idOf(tabs.length);
    if (saved.table) {
      tabs.push({ id, title: saved.title, profileId: saved.table.profileId, table: saved.table });
    } else {
      const known = saved.profileId !== null && of.has(saved.profileId);
      tabs.push({
        id,
        title: known || saved.profileId === null ? saved.title : `${saved.title} (connection removed)`,
        profileId: known ? saved.profileId : null,
      });
      contents.set(id, { text: saved.text ?? "", anchor: saved.anchor ?? 0, head: saved.head ?? 0 });
    }
    if (saved.uid === activeUid) activeId = id;
  }
  return { tabs, contents, activeId };
}

// --- The persistence -----------------------------------------------------------

export interface TabStateBackend {
  listTree(): Promise<ConnectionTree>;
  load(workspaceId: string): Promise<{ version: number; payloadJson: string } | null>;
  save(workspaceId: string, version: number, payloadJson: string): Promise<unknown>;
}

export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface TabPersistence {
  // Reads every workspace's tabs; gives what to open (null: nothing). Saving
  // starts once this has ended, whatever its outcome.
  restore(idOf: (index: number) => string): Promise<RestorePlan | null>;
  // The tabs as they are now (after every change).
  update(state: TabsState): void;
  // An editor's text or selection changed.
  noteEditor(tabId: string, content: EditorContent): void;
  // What an editor shows as far as this knows (a restored tab's saved
  // content until its editor reports).
  contentOf(tabId: string): EditorContent | undefined;
  // Whether an editor holds no text.
  isBlank(tabId: string): boolean;
  // Saves what changed now; settles when the saves have answered.
  flush(): Promise<void>;
  // The tabs as last given to update().
  openTabs(): EditorTab[];
  // Editor tabs whose text is not kept for the next start: left out, a
  // failed save, or a change not saved yet.
  unsavedTabs(): EditorTab[];
}

export function createTabPersistence(backend: TabStateBackend, timers: Timers = realTimers): TabPersistence {
  const contents = new Map<string, EditorContent>();
  // The payload each workspace holds in the store, as far as this run knows.
  const stored = new Map<string, string>();
  // Workspaces whose state could not be read: never written in this run.
  // Until the restore has listed the workspaces, none may be written (one
  // not listed then may hold tabs this run never read).
  const blocked = new Set<string>();
  let listed = false;
  // Tabs whose text the last build or save could not keep.
  let leftOut = new Set<string>();
  let state: TabsState = { tabs: [], activeId: null, nextNumber: 1 };
  let live = false;
  // A change not saved yet; a save that failed and is to be tried again.
  let dirty = false;
  let retry = false;
  let timer: unknown = null;
  let running: Promise<void> | null = null;
  // A run-unique prefix for the tabs' uids.
  const run = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
  const uidOf = (tabId: string) => `${run}:${tabId}`;

  function schedule() {
    dirty = true;
    if (!live) return;
    if (timer !== null) timers.clear(timer);
    timer = timers.set(() => {
      timer = null;
      void flush();
    }, DEBOUNCE_MS);
  }

  async function saveOnce(): Promise<void> {
    dirty = false;
    retry = false;
    let tree: ConnectionTree | null;
    try {
      tree = await backend.listTree();
    } catch {
      tree = null;
    }
    const built = buildPayloads(state, contents, tree, uidOf);
    const missed = new Set(built.textLeftOut);
    // Without a tree no tab is known to be kept.
    if (tree === null) {
      for (const tab of state.tabs) missed.add(tab.id);
      retry = true;
    }
    const saves: Promise<void>[] = [];
    for (const [workspace, text] of built.payloads) {
      const tabs = built.members.get(workspace) ?? [];
      if (!listed || blocked.has(workspace)) {
        for (const tabId of tabs) missed.add(tabId);
        continue;
      }
      // A workspace with no tabs that never had any needs no row.
      if (stored.get(workspace) === text || (!stored.has(workspace) && tabs.length === 0)) continue;
      saves.push(
        backend.save(workspace, TAB_STATE_VERSION, text).then(
          () => {
            stored.set(workspace, text);
          },
          () => {
            // Unknown now: the next save writes it again.
            stored.delete(workspace);
            for (const tabId of tabs) missed.add(tabId);
            retry = true;
          },
        ),
      );
    }
    await Promise.all(saves);
    leftOut = missed;
  }

  async function flush(): Promise<void> {
    if (!live) return;
    if (timer !== null) {
      timers.clear(timer);
      timer = null;
    }
    // One save at a time; changes made meanwhile are saved right after.
    while (running) await running;
    if (!dirty && !retry) return;
    running = saveOnce().finally(() => {
      running = null;
    });
    await running;
  }

  async function restore(idOf: (index: number) => string): Promise<RestorePlan | null> {
    try {
      let tree: ConnectionTree;
      try {
        tree = await backend.listTree();
      } catch {
        return null;
      }
      listed = true;
      const payloads: SavedPayload[] = [];
      for (const workspace of tree.workspaces ?? []) {
        let record: { version: number; payloadJson: string } | null;
        try {
          record = await backend.load(workspace.id);
        } catch {
          blocked.add(workspace.id);
          continue;
        }
        if (record === null || typeof record !== "object") continue;
        if (typeof record.payloadJson === "string") stored.set(workspace.id, record.payloadJson);
        const payload = parsePayload(record.version, record.payloadJson);
        if (payload) payloads.push(payload);
      }
      const plan = restorePlan(payloads, tree, idOf);
      for (const [tabId, content] of plan.contents) contents.set(tabId, content);
      return plan.tabs.length > 0 ? plan : null;
    } finally {
      live = true;
      // Tabs changed while the restore ran are saved now that it has ended.
      schedule();
    }
  }

  return {
    restore,
    update(next) {
      if (next === state) return;
      // Only closed tabs lose their content: restored tabs whose content
      // is known before they first appear here keep it.
      const open = new Set(next.tabs.map((t) => t.id));
      for (const tab of state.tabs) if (!open.has(tab.id)) contents.delete(tab.id);
      state = next;
      schedule();
    },
    noteEditor(tabId, content) {
      const known = contents.get(tabId);
      if (known && known.text === content.text && known.anchor === content.anchor && known.head === content.head)
        return;
      contents.set(tabId, content);
      schedule();
    },
    contentOf: (tabId) => contents.get(tabId),
    isBlank: (tabId) => (contents.get(tabId)?.text ?? "") === "",
    openTabs: () => state.tabs,
    flush,
    unsavedTabs() {
      return state.tabs.filter((tab) => {
        if (tab.table) return false;
        const text = contents.get(tab.id)?.text ?? "";
        if (text === "") return false;
        return leftOut.has(tab.id) || dirty || !live;
      });
    },
  };
}
