import { describe, expect, it } from "vitest";
import type { ConnectionTree } from "../bridge/commands";
import { errorText } from "../bridge/errors";
import { treeRows, workspaceSwatch } from "./connectionTree";
import { clampShare, splitShare } from "./split";
import { initialTabs, tabsReducer, type TabsAction, type TabsState } from "./tabs";
import { readThemePreference, resolveTheme } from "./theme";

function run(actions: TabsAction[], state: TabsState = initialTabs): TabsState {
  return actions.reduce(tabsReducer, state);
}

describe("editor tabs", () => {
  it("opens new tabs after the active one, with fresh ids and titles", () => {
    const state = run([{ type: "open" }, { type: "open" }, { type: "activate", id: "tab-1" }, { type: "open" }]);
    expect(state.tabs.map((t) => t.id)).toEqual(["tab-1", "tab-3", "tab-2"]);
    expect(state.tabs.map((t) => t.title)).toEqual(["Query 1", "Query 3", "Query 2"]);
    expect(state.activeId).toBe("tab-3");
  });

  it.each([
    ["the active middle tab: the right neighbour takes over", "tab-2", "tab-2", "tab-3"],
    ["the active last tab: the left neighbour takes over", "tab-3", "tab-3", "tab-2"],
    ["an inactive tab: the active one stays", "tab-3", "tab-1", "tab-3"],
  ])("closing %s", (_, active, closed, expected) => {
    const opened = run([{ type: "open" }, { type: "open" }, { type: "open" }, { type: "activate", id: active }]);
    const state = tabsReducer(opened, { type: "close", id: closed });
    expect(state.tabs.map((t) => t.id)).not.toContain(closed);
    expect(state.activeId).toBe(expected);
  });

  it("closing the last tab leaves none active; ids are never reused", () => {
    const state = run([{ type: "open" }, { type: "close", id: "tab-1" }]);
    expect(state).toMatchObject({ tabs: [], activeId: null });
    expect(tabsReducer(state, { type: "open" }).activeId).toBe("tab-2");
  });

  it("ignores unknown ids and wraps around when cycling", () => {
    const opened = run([{ type: "open" }, { type: "open" }]);
    expect(tabsReducer(opened, { type: "close", id: "nope" })).toBe(opened);
    expect(tabsReducer(opened, { type: "activate", id: "nope" })).toBe(opened);
    expect(tabsReducer(opened, { type: "activate-next", step: 1 }).activeId).toBe("tab-1");
    expect(tabsReducer(initialTabs, { type: "activate-next", step: -1 })).toBe(initialTabs);
  });
});

describe("split", () => {
  it.each([
    [300, 1000, 0.3],
    [10, 1000, 0.08], // held at the minimum pane height
    [995, 1000, 0.92],
    [100, 120, 0.5], // too small to split: halves
    [Number.NaN, 1000, 0.5],
    [300, 0, 0.5],
  ])("a divider at %d px of %d px gives the editor %d", (offset, height, share) => {
    expect(splitShare(offset, height)).toBeCloseTo(share);
  });

  it("keeps stored shares inside the usable range", () => {
    expect([clampShare(0), clampShare(1), clampShare(0.4), clampShare(Number.NaN)]).toEqual([0.1, 0.9, 0.4, 0.5]);
  });
});

describe("theme", () => {
  it.each([
    [null, false, "light"],
    [null, true, "dark"],
    ['{"version":1,"preference":"dark"}', false, "dark"],
    ['{"version":1,"preference":"light"}', true, "light"],
    ['{"version":1,"preference":"system"}', true, "dark"],
    ['{"version":2,"preference":"dark"}', false, "light"], // another version: the desktop decides
    ['{"version":1,"preference":"blue"}', true, "dark"],
    ["[1]", false, "light"],
    ["not json", true, "dark"],
  ])("stored %s with a dark desktop %s gives %s", (stored, dark, theme) => {
    expect(resolveTheme(readThemePreference(stored), dark)).toBe(theme);
  });
});

describe("connection tree rows", () => {
  const tree: ConnectionTree = {
    workspaces: [
      {
        id: "w1",
        name: "Default",
        color: "#336699",
        environments: [
          {
            id: "e1",
            name: "Local",
            classification: "development",
            connections: [
              {
                id: "p1",
                customName: "<b>Sample</b>",
                engine: "sqlite",
                host: "",
                port: 0,
                database: "/data/orvane-sample.db",
                username: "",
                autoConnect: false,
                locked: false,
                state: "connected",
                isSample: true,
              },
              {
                id: "p2",
                customName: "",
                engine: "postgresql",
                host: "127.0.0.1",
                port: 5432,
                database: "app",
                username: "me",
                autoConnect: false,
                locked: true,
                state: "offline",
                statusMessage: "Connection refused",
                isSample: false,
              },
            ],
          },
        ],
      },
    ],
  };

  it("lists workspaces, environments and profiles in order with their live state", () => {
    const rows = treeRows(tree);
    expect(rows.map((r) => `${r.depth} ${r.label}`)).toEqual([
      "0 Default",
      "1 Local",
      "2 <b>Sample</b>", // names stay text
      "2 127.0.0.1:5432/app", // no name: where it connects
    ]);
    expect(rows[2]).toMatchObject({ kind: "profile", connected: true, isSample: true, detail: "/data/orvane-sample.db" });
    expect(rows[3]).toMatchObject({ connected: false, locked: true, statusMessage: "Connection refused" });
  });

  it.each([
    ["emerald", "#1f9d6b"],
    ["amber-soft", "#d99a1e99"],
    ["constructor", null], // not a palette name, even if the lookup object knows it
    ["red;background:url(x)", null],
    ["-soft", null],
  ])("the workspace colour %s shows as %s", (color, swatch) => {
    expect(workspaceSwatch(color)).toBe(swatch);
  });

  it("hides the children of collapsed rows", () => {
    expect(treeRows(tree, new Set(["e:e1"])).map((r) => r.key)).toEqual(["w:w1", "e:e1"]);
    expect(treeRows(tree, new Set(["w:w1"])).map((r) => r.key)).toEqual(["w:w1"]);
    expect(treeRows({ workspaces: [] })).toEqual([]);
  });
});

describe("error text", () => {
  it.each([
    ["Command x not found", "Command x not found"],
    [{ code: "profile_not_found", message: "No such profile." }, "No such profile."],
    [{ code: "odd" }, "[object Object]"],
    [null, "null"],
  ])("of %j is %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
