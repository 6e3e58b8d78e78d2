// The heavy views wait for the first paint: nothing of the editor or the
// grids is loaded until preloadViews() is called, then all three are.
import { describe, expect, it, vi } from "vitest";

const loaded: string[] = [];

vi.mock("./SqlEditor", () => {
  loaded.push("SqlEditor");
  return { SqlEditor: () => null };
});
vi.mock("./table/TableView", () => {
  loaded.push("TableView");
  return { TableView: () => null };
});
vi.mock("./sqlrun/RunResults", () => {
  loaded.push("RunResults");
  return { RunResults: () => null };
});

describe("lazyViews", () => {
  it("loads no heavy chunk before preloadViews, and every one after it", async () => {
    const views = await import("./lazyViews");
    // Rendering asks a lazy view for its module; that must wait too.
    const pending = (views.SqlEditor({ label: "x", tabId: "t", profileId: null, confirm: async () => false }) as {
      props: { children: { type: { _init: (payload: unknown) => unknown; _payload: unknown } } };
    }).props.children;
    try {
      pending.type._init(pending.type._payload);
    } catch (thenable) {
      // React's lazy throws its pending promise on a first read.
      expect(thenable).toBeInstanceOf(Promise);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(loaded).toEqual([]);
    views.preloadViews();
    await vi.waitFor(() => expect([...loaded].sort()).toEqual(["RunResults", "SqlEditor", "TableView"]));
  });
});
