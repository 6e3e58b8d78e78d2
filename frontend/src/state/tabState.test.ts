// The tabs kept for the next start: what goes into each workspace's payload,
// what comes back from stored payloads (ours, foreign and broken ones), and
// when the persistence saves, over a stand-in for the two store commands
// that keeps rows per workspace and refuses what the store refuses.
import { describe, expect, it } from "vitest";
import type { ConnectionTree } from "../bridge/commands";
import {
  buildPayloads,
  createTabPersistence,
  DEBOUNCE_MS,
  MAX_PAYLOAD_BYTES,
  parsePayload,
  restorePlan,
  TAB_STATE_VERSION,
  type EditorContent,
  type TabStateBackend,
  type Timers,
} from "./tabState";
import { initialTabs, tabsReducer, type EditorTab, type TabsState } from "./tabs";

function tree(workspaces: Record<string, string[]>): ConnectionTree {
  return {
    workspaces: Object.entries(workspaces).map(([id, profiles]) => ({
      id,
      name: id,
      color: "blue",
      environments: [
        {
          id: `${id}-env`,
          name: "Dev",
          classification: "development",
          connections: profiles.map((profileId) => ({ id: profileId, engine: "sqlite" }) as never),
        },
      ],
    })),
  };
}

function tabsOf(tabs: EditorTab[], activeId: string | null): TabsState {
  return { tabs, activeId, nextNumber: tabs.length + 1 };
}

const uid = (tabId: string) => `run:${tabId}`;

describe("payloads", () => {
  it("give each workspace its tabs and bring back texts, selections, order, tables and the active tab", () => {
    const layout = tree({ w1: ["pg"], w2: ["lite"] });
    const state = tabsOf(
      [
        { id: "a", title: "Query 1", profileId: null },
        { id: "b", title: "Lite", profileId: "lite" },
        { id: "c", title: "public.users", profileId: "pg", table: { profileId: "pg", schemaName: "public", tableName: "users" } },
        { id: "d", title: "PG", profileId: "pg" },
      ],
      "b",
    );
    const contents = new Map<string, EditorContent>([
      ["a", { text: "select 1", anchor: 0, head: 6 }],
      ["b", { text: "select 'é😀'", anchor: 11, head: 11 }],
      ["d", { text: "", anchor: 0, head: 0 }],
    ]);
    const built = buildPayloads(state, contents, layout, uid);
    expect([...built.payloads.keys()]).toEqual(["w1", "w2"]);
    expect(built.members.get("w1")).toEqual(["a", "c", "d"]);
    expect(built.members.get("w2")).toEqual(["b"]);
    expect(built.textLeftOut).toEqual([]);

    const read = [...built.payloads.values()].map((text) => parsePayload(TAB_STATE_VERSION, text)!);
    const plan = restorePlan(read, layout, (index) => `r${index}`);
    expect(plan.tabs).toEqual([
      { id: "r0", title: "Query 1", profileId: null },
      { id: "r1", title: "Lite", profileId: "lite" },
      { id: "r2", title: "public.users", profileId: "pg", table: { profileId: "pg", schemaName: "public", tableName: "users" } },
      { id: "r3", title: "PG", profileId: "pg" },
    ]);
    expect(plan.activeId).toBe("r1");
    expect(plan.contents.get("r0")).toEqual({ text: "select 1", anchor: 0, head: 6 });
    expect(plan.contents.get("r1")).toEqual({ text: "select 'é😀'", anchor: 11, head: 11 });
    expect(plan.contents.has("r2")).toBe(false);
  });

  it("keep a payload within the store's limit in UTF-8 bytes by leaving out the longest texts, not the tabs", () => {
    // 3 bytes per character: the character count alone would fit.
    const long = "€".repeat(200_000);
    const state = tabsOf(
      [
        { id: "a", title: "Small", profileId: null },
        { id: "b", title: "Huge", profileId: null },
      ],
      "a",
    );
    const contents = new Map([
      ["a", { text: "select 1", anchor: 8, head: 8 }],
      ["b", { text: long, anchor: 5, head: 5 }],
    ]);
    const built = buildPayloads(state, contents, tree({ w1: [] }), uid);
    const text = built.payloads.get("w1")!;
    expect(new TextEncoder().encode(text).length).toBeLessThanOrEqual(MAX_PAYLOAD_BYTES);
    expect(built.textLeftOut).toEqual(["b"]);
    const read = parsePayload(TAB_STATE_VERSION, text)!;
    expect(read.tabs.map((t) => [t.title, t.text])).toEqual([
      ["Small", "select 1"],
      ["Huge", ""],
    ]);
  });

  it("keep nothing, and say so, when the tree has no workspace", () => {
    const state = tabsOf([{ id: "a", title: "Query 1", profileId: null }], "a");
    const built = buildPayloads(state, new Map([["a", { text: "x", anchor: 0, head: 0 }]]), tree({}), uid);
    expect(built.payloads.size).toBe(0);
    expect(built.textLeftOut).toEqual(["a"]);
  });

  it.each([
    ["another format version", 2, JSON.stringify({ tabs: [], activeUid: null })],
    ["text that is not JSON", TAB_STATE_VERSION, "{\"tabs\": ["],
    ["JSON null", TAB_STATE_VERSION, "null"],
    ["an array", TAB_STATE_VERSION, "[]"],
    ["tabs that are not a list", TAB_STATE_VERSION, JSON.stringify({ tabs: { a: 1 } })],
  ])("ignore a stored payload of %s", (_, version, text) => {
    expect(parsePayload(version, text)).toBeNull();
  });

  it("skip the tabs that do not read and clamp selections to the text", () => {
    const read = parsePayload(
      TAB_STATE_VERSION,
      JSON.stringify({
        activeUid: 7,
        tabs: [
          null,
          "tab",
          { uid: "x", title: "No position" },
          { uid: "t", position: 0, title: "Broken table", table: { profileId: "p" } },
          { uid: "a", position: 1, title: "Ok", profileId: "", text: "abc", anchor: 99, head: -1 },
          { uid: "b", position: 2, title: "No text", profileId: "p", text: 5 },
        ],
      }),
    )!;
    expect(read.activeUid).toBeNull();
    expect(read.tabs).toEqual([
      { uid: "a", position: 1, title: "Ok", profileId: null, text: "abc", anchor: 3, head: 0 },
      { uid: "b", position: 2, title: "No text", profileId: "p", text: "", anchor: 0, head: 0 },
    ]);
  });

  it("drop a table whose connection is gone, keep an editor's text without it, and bring a tab found twice back once", () => {
    const tab = (uid: string, position: number, extra: object) => ({ uid, position, title: uid, profileId: null, ...extra });
    const plan = restorePlan(
      [
        {
          tabs: [
            tab("gone-table", 0, { profileId: "gone", table: { profileId: "gone", schemaName: "s", tableName: "t" } }),
            tab("gone-editor", 1, { profileId: "gone", text: "select 2", anchor: 0, head: 0 }),
            tab("moved", 2, { profileId: "p", text: "new", anchor: 0, head: 0 }),
          ],
          activeUid: "gone-table",
        },
        { tabs: [tab("moved", 5, { profileId: "p", text: "old", anchor: 0, head: 0 })], activeUid: null },
      ],
      tree({ w1: ["p"] }),
      (index) => `r${index}`,
    );
    expect(plan.tabs).toEqual([
      { id: "r0", title: "gone-editor (connection removed)", profileId: null },
      { id: "r1", title: "moved", profileId: "p" },
    ]);
    expect(plan.contents.get("r0")?.text).toBe("select 2");
    expect(plan.contents.get("r1")?.text).toBe("new");
    expect(plan.activeId).toBeNull();
  });
});

// The store's side as the commands behave: rows per workspace, a save for an
// unknown workspace or a payload the store refuses fails, a load can be made
// to fail.
class Store implements TabStateBackend {
  rows = new Map<string, { version: number; payloadJson: string }>();
  saves: string[] = [];
  failSaves = false;
  failLoads = new Set<string>();
  constructor(public layout: ConnectionTree) {}
  async listTree() {
    return this.layout;
  }
  async load(workspaceId: string) {
    if (this.failLoads.has(workspaceId)) throw { code: "workspace_state_unavailable", message: "Orvane could not access the saved workspace tab state." };
    return this.rows.get(workspaceId) ?? null;
  }
  async save(workspaceId: string, version: number, payloadJson: string) {
    this.saves.push(workspaceId);
    const known = this.layout.workspaces.some((w) => w.id === workspaceId);
    const bytes = new TextEncoder().encode(payloadJson).length;
    if (this.failSaves || !known || version === 0 || bytes < 1 || bytes > MAX_PAYLOAD_BYTES)
      throw { code: "workspace_state_invalid", message: "The saved workspace tab state is invalid." };
    JSON.parse(payloadJson);
    this.rows.set(workspaceId, { version, payloadJson });
    return null;
  }
}

class ManualTimers implements Timers {
  pending = new Map<number, () => void>();
  next = 1;
  set(callback: () => void, ms: number) {
    expect(ms).toBe(DEBOUNCE_MS);
    const handle = this.next++;
    this.pending.set(handle, callback);
    return handle;
  }
  clear(handle: unknown) {
    this.pending.delete(handle as number);
  }
  fire() {
    const callbacks = [...this.pending.values()];
    this.pending.clear();
    for (const callback of callbacks) callback();
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function opened(titles: string[]): TabsState {
  return titles.reduce((state, title) => tabsReducer(state, { type: "open", title }), initialTabs);
}

describe("the persistence", () => {
  it("saves nothing before the restore has ended, then brings the tabs back in a new page", async () => {
    const store = new Store(tree({ w1: [] }));
    const timers = new ManualTimers();
    const first = createTabPersistence(store, timers);
    // A fresh page's blank tab, before the stored tabs are read.
    first.update(opened(["Query 1"]));
    first.noteEditor("tab-1", { text: "", anchor: 0, head: 0 });
    expect(timers.pending.size).toBe(0);
    await first.flush();
    expect(store.saves).toEqual([]);

    expect(await first.restore((index) => `r${index}`)).toBeNull();
    const state = opened(["Query 1", "Query 2"]);
    first.update(state);
    first.noteEditor("tab-1", { text: "select 1", anchor: 8, head: 8 });
    first.noteEditor("tab-2", { text: "select 2", anchor: 0, head: 8 });
    // Many changes, one save once the editing pauses.
    timers.fire();
    await settle();
    expect(store.saves).toEqual(["w1"]);
    expect(first.unsavedTabs()).toEqual([]);

    const second = createTabPersistence(store, new ManualTimers());
    const plan = await second.restore((index) => `r${index}`);
    expect(plan?.tabs.map((t) => t.title)).toEqual(["Query 1", "Query 2"]);
    expect(plan?.activeId).toBe("r1");
    expect(second.contentOf("r1")).toEqual({ text: "select 2", anchor: 0, head: 8 });
  });

  it("keeps a restored tab's content when the tabs change before the restored ones arrive", async () => {
    const store = new Store(tree({ w1: [] }));
    const saved = '{"tabs":[{"uid":"u","position":0,"title":"Kept","profileId":null,"text":"select 1","anchor":1,"head":2}],"activeUid":"u"}';
    store.rows.set("w1", { version: TAB_STATE_VERSION, payloadJson: saved });
    const persistence = createTabPersistence(store, new ManualTimers());
    const blank = opened(["Query 1"]);
    persistence.update(blank);
    await persistence.restore((index) => `tab-r${index + 1}`);
    // A render of the tabs before the restore's own lands.
    persistence.update(tabsReducer(blank, { type: "open" }));
    expect(persistence.contentOf("tab-r1")).toEqual({ text: "select 1", anchor: 1, head: 2 });
    // A closed tab's content goes.
    persistence.noteEditor("tab-1", { text: "gone", anchor: 0, head: 0 });
    persistence.update(tabsReducer(blank, { type: "close", id: "tab-1" }));
    expect(persistence.contentOf("tab-1")).toBeUndefined();
  });

  it("writes an empty list when a workspace's last tab closes, so closed tabs do not come back", async () => {
    const store = new Store(tree({ w1: [], w2: [] }));
    const persistence = createTabPersistence(store, new ManualTimers());
    await persistence.restore(() => "unused");
    const state = opened(["Query 1"]);
    persistence.update(state);
    persistence.noteEditor("tab-1", { text: "select 1", anchor: 0, head: 0 });
    await persistence.flush();
    // w2 never had tabs: it gets no row.
    expect(store.saves).toEqual(["w1"]);
    persistence.update(tabsReducer(state, { type: "close", id: "tab-1" }));
    await persistence.flush();
    expect(parsePayload(TAB_STATE_VERSION, store.rows.get("w1")!.payloadJson)?.tabs).toEqual([]);
    // Nothing changed: nothing is written again.
    await persistence.flush();
    expect(store.saves).toEqual(["w1", "w1"]);
  });

  it("reports the text of a failed save as unsaved and writes it again on the next flush", async () => {
    const store = new Store(tree({ w1: [] }));
    const persistence = createTabPersistence(store, new ManualTimers());
    await persistence.restore(() => "unused");
    persistence.update(opened(["Query 1", "Query 2"]));
    persistence.noteEditor("tab-2", { text: "select 2", anchor: 0, head: 0 });
    store.failSaves = true;
    await persistence.flush();
    // Only editors that hold text count.
    expect(persistence.unsavedTabs().map((t) => t.id)).toEqual(["tab-2"]);
    store.failSaves = false;
    await persistence.flush();
    expect(persistence.unsavedTabs()).toEqual([]);
    expect(store.rows.has("w1")).toBe(true);
  });

  it("never writes over a workspace whose stored tabs could not be read", async () => {
    const store = new Store(tree({ w1: [], w2: ["p"] }));
    store.rows.set("w1", { version: TAB_STATE_VERSION, payloadJson: '{"tabs":[],"activeUid":null}' });
    store.failLoads.add("w1");
    const persistence = createTabPersistence(store, new ManualTimers());
    await persistence.restore(() => "unused");
    const state = tabsReducer(opened(["Query 1"]), { type: "open", title: "P", profileId: "p" });
    persistence.update(state);
    persistence.noteEditor("tab-1", { text: "kept only here", anchor: 0, head: 0 });
    persistence.noteEditor("tab-2", { text: "select 2", anchor: 0, head: 0 });
    await persistence.flush();
    expect(store.saves).toEqual(["w2"]);
    expect(persistence.unsavedTabs().map((t) => t.title)).toEqual(["Query 1"]);
  });

  it("writes nothing in a run whose restore could not list the workspaces", async () => {
    const store = new Store(tree({ w1: [] }));
    const kept = '{"tabs":[{"uid":"u","position":0,"title":"Kept","profileId":null,"text":"select 1"}],"activeUid":"u"}';
    store.rows.set("w1", { version: TAB_STATE_VERSION, payloadJson: kept });
    let listings = 0;
    store.listTree = async () => {
      if (listings++ === 0) throw { code: "store_unavailable", message: "not yet" };
      return store.layout;
    };
    const persistence = createTabPersistence(store, new ManualTimers());
    expect(await persistence.restore(() => "unused")).toBeNull();
    persistence.update(opened(["Query 1"]));
    persistence.noteEditor("tab-1", { text: "select 2", anchor: 0, head: 0 });
    await persistence.flush();
    expect(store.saves).toEqual([]);
    expect(store.rows.get("w1")?.payloadJson).toBe(kept);
    expect(persistence.unsavedTabs().map((t) => t.id)).toEqual(["tab-1"]);
  });

  it("replaces a stored payload of another version or a broken one instead of failing", async () => {
    const store = new Store(tree({ w1: [] }));
    store.rows.set("w1", { version: 2, payloadJson: '{"layout":"single","panes":[]}' });
    const persistence = createTabPersistence(store, new ManualTimers());
    expect(await persistence.restore(() => "unused")).toBeNull();
    persistence.update(opened(["Query 1"]));
    persistence.noteEditor("tab-1", { text: "select 1", anchor: 0, head: 0 });
    await persistence.flush();
    expect(store.rows.get("w1")?.version).toBe(TAB_STATE_VERSION);
  });
});

describe("restoring into the open tabs", () => {
  it("puts the restored tabs first, drops the blank ones named and shows the restored active tab", () => {
    const state = tabsReducer(opened(["Query 1", "Query 2"]), { type: "activate", id: "tab-1" });
    const next = tabsReducer(state, {
      type: "restore",
      tabs: [
        { id: "tab-r1", title: "A", profileId: null },
        { id: "tab-r2", title: "B", profileId: "p" },
      ],
      activeId: "tab-r2",
      drop: ["tab-1"],
    });
    expect(next.tabs.map((t) => t.id)).toEqual(["tab-r1", "tab-r2", "tab-2"]);
    expect(next.activeId).toBe("tab-r2");
  });

  it("numbers new tabs past the restored ones' titles", () => {
    const next = tabsReducer(opened(["Query 1"]), {
      type: "restore",
      tabs: [
        { id: "tab-r1", title: "Query 7", profileId: null },
        { id: "tab-r2", title: "Query 12 copy", profileId: null },
      ],
      activeId: null,
      drop: ["tab-1"],
    });
    const added = tabsReducer(next, { type: "open" });
    expect(added.tabs.find((t) => t.id === added.activeId)).toMatchObject({ id: "tab-8", title: "Query 8" });
  });

  it("leaves a tab the user opened before the restore ended active", () => {
    const state = opened(["Query 1", "Query 2"]);
    const next = tabsReducer(state, {
      type: "restore",
      tabs: [{ id: "tab-r1", title: "A", profileId: null }],
      activeId: "tab-r1",
      drop: ["tab-1"],
    });
    expect(next.activeId).toBe("tab-2");
  });

  it("keeps the active tab when the restored one is not named, and ignores ids already open", () => {
    const state = opened(["Query 1"]);
    const next = tabsReducer(state, {
      type: "restore",
      tabs: [
        { id: "tab-1", title: "Clash", profileId: null },
        { id: "tab-r1", title: "A", profileId: null },
      ],
      activeId: null,
      drop: [],
    });
    expect(next.tabs.map((t) => [t.id, t.title])).toEqual([
      ["tab-r1", "A"],
      ["tab-1", "Query 1"],
    ]);
    expect(next.activeId).toBe("tab-1");
  });
});
