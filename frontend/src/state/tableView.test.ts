import { describe, expect, test } from "vitest";
import type { PostgresTablePreview, PreviewColumn } from "../bridge/commands";
import {
  cellColours,
  unappliedReason,
  addInsert,
  buildChangeSet,
  cellReadOnlyReason,
  countText,
  editCount,
  editFailure,
  failedEntry,
  nextSorts,
  noEdits,
  objectRows,
  removeInsert,
  setCell,
  setInsertCell,
  toggleDeletes,
} from "./tableView";
import { initialTabs, tabsReducer } from "./tabs";

function column(name: string, editable = true, readOnlyReason: string | null = null): PreviewColumn {
  return {
    name,
    databaseType: "text",
    isEnum: false,
    enumValues: null,
    displayKind: "text",
    nullable: true,
    defaultExpression: null,
    comment: null,
    primaryKeyPosition: name === "id" ? 1 : null,
    edit: { kind: editable ? "text" : "unsupported", options: [], editable, readOnlyReason },
  };
}

const key = (id: string) => ({ kind: "primaryKey" as const, name: null, columns: ["id"], values: [id] });

// Three loaded rows of items(id, name, blob); the third has no identity.
function preview(): PostgresTablePreview {
  return {
    profileId: "p1",
    schemaName: "public",
    tableName: "items",
    sessionGeneration: "g7",
    offset: 0,
    pageSize: 100,
    hasMore: false,
    estimatedRowCount: null,
    orderedBy: ["id"],
    unstableOrder: false,
    columns: [column("id"), column("name"), column("blob", false, "Binary values cannot be edited here.")],
    rows: [
      { cells: ["1", "one", "\\x00"], identity: key("1") },
      { cells: ["2", null, null], identity: key("2") },
      { cells: ["3", "three", null], identity: null },
    ],
    editability: { enabled: true, reason: null },
  };
}

describe("the objects under a profile", () => {
  test("lists schemas with their tables in order and hides a collapsed schema's tables", () => {
    const catalog = {
      profileId: "p1",
      sessionGeneration: "g",
      loadedAt: "1",
      schemas: [
        { name: "public", tables: [{ name: "a", kind: "table" as const }, { name: "b", kind: "partitionedTable" as const }] },
        { name: "empty", tables: [] },
      ],
    };
    const rows = objectRows(catalog);
    expect(rows.map((row) => `${row.kind}:${row.label}`)).toEqual(["schema:public", "table:a", "table:b", "schema:empty"]);
    expect(rows[2]).toMatchObject({ schemaName: "public", tableName: "b", partitioned: true });
    const collapsed = objectRows(catalog, new Set([rows[0].key]));
    expect(collapsed.map((row) => row.label)).toEqual(["public", "empty"]);
    // Names that could run together still give distinct keys.
    const odd = objectRows({ ...catalog, schemas: [{ name: "a.b", tables: [{ name: "c", kind: "table" }] }, { name: "a", tables: [{ name: "b.c", kind: "table" }] }] });
    const keys = odd.filter((row) => row.kind === "table").map((row) => row.key);
    expect(new Set(keys).size).toBe(2);
  });
});

describe("quit reasons", () => {
  test.each([
    { pending: 0, expected: null },
    { pending: 1, expected: "1 change not applied in table shop.items" },
    { pending: 3, expected: "3 changes not applied in table shop.items" },
  ])("$pending pending", ({ pending, expected }) => {
    expect(unappliedReason(pending, "shop.items")).toBe(expected);
  });
});

describe("cell colours", () => {
  // A NULL cell that is not edited was given an undefined background, which
  // the grid's colour parser threw on: the whole window went blank.
  test.each([
    { isNull: true, background: undefined, expected: { textDark: "#777" } },
    { isNull: true, background: "red", expected: { bgCell: "red", textDark: "#777" } },
    { isNull: false, background: "red", expected: { bgCell: "red" } },
    { isNull: false, background: undefined, expected: undefined },
  ])("null $isNull, background $background", ({ isNull, background, expected }) => {
    const colours = cellColours(isNull, background, "#777");
    expect(colours).toEqual(expected);
    expect(Object.values(colours ?? {}).every((colour) => typeof colour === "string")).toBe(true);
  });
});

describe("sorting and counts", () => {
  test("a header click cycles ascending, descending, unsorted, and another column starts over", () => {
    let sorts = nextSorts([], "name");
    expect(sorts).toEqual([{ column: "name", direction: "asc" }]);
    sorts = nextSorts(sorts, "name");
    expect(sorts).toEqual([{ column: "name", direction: "desc" }]);
    expect(nextSorts(sorts, "id")).toEqual([{ column: "id", direction: "asc" }]);
    expect(nextSorts(sorts, "name")).toEqual([]);
  });

  test("a count reads as rows, matches, or the time-out it ran into", () => {
    expect(countText({ sessionGeneration: "g", count: 1, timedOut: false, elapsedMs: 3 }, false)).toBe("1 row");
    expect(countText({ sessionGeneration: "g", count: 12345, timedOut: false, elapsedMs: 3 }, true)).toBe("12,345 rows match the filter");
    expect(countText({ sessionGeneration: "g", count: 0, timedOut: false, elapsedMs: 3 }, false)).toBe("0 rows");
    expect(countText({ sessionGeneration: "g", count: 1, timedOut: false, elapsedMs: 3 }, true)).toBe("1 row matches the filter");
    expect(countText({ sessionGeneration: "g", count: null, timedOut: true, elapsedMs: 5000 }, false)).toBe(
      "Counting took too long (stopped after 5000 ms)",
    );
  });
});

describe("grid edits", () => {
  test("read-only reasons come from the table, the column and the row's identity", () => {
    const page = preview();
    expect(cellReadOnlyReason(page, 0, 1)).toBeNull();
    expect(cellReadOnlyReason(page, 0, 2)).toBe("Binary values cannot be edited here.");
    expect(cellReadOnlyReason(page, 2, 1)).toBe("This row has no key to name it by.");
    const view = { ...page, editability: { enabled: false, reason: "Views are read-only here; no rows were changed." } };
    expect(cellReadOnlyReason(view, 0, 1)).toBe("Views are read-only here; no rows were changed.");
  });

  test("setting a cell back to its loaded value drops the change, NULL included", () => {
    const page = preview();
    let edits = setCell(noEdits, page, 1, "name", "two");
    expect(editCount(edits)).toBe(1);
    edits = setCell(edits, page, 1, "name", null);
    expect(editCount(edits)).toBe(0);
    // Empty text is not NULL.
    expect(editCount(setCell(noEdits, page, 1, "name", ""))).toBe(1);
    // Unknown columns and rows change nothing.
    expect(setCell(noEdits, page, 9, "name", "x")).toBe(noEdits);
    expect(setCell(noEdits, page, 0, "nope", "x")).toBe(noEdits);
  });

  test("the change set carries originals, guards and inserts, and maps a failed change back to its grid entry", () => {
    const page = preview();
    let edits = setCell(noEdits, page, 1, "name", "two");
    edits = setCell(edits, page, 0, "name", null);
    edits = setCell(edits, page, 0, "id", "10");
    edits = toggleDeletes(edits, [1]); // row 2 deleted: its update is not sent
    edits = setCell(edits, page, 0, "name", null);
    edits = addInsert(addInsert(edits));
    edits = setInsertCell(edits, 1, "name", "new");
    edits = setInsertCell(edits, 1, "id", "4");

    const { request, origins } = buildChangeSet(page, edits, "tab-3");
    expect(request.changes).toMatchObject({
      paneId: "tab-3",
      profileId: "p1",
      schemaName: "public",
      tableName: "items",
      sessionGeneration: "g7",
    });
    expect(request.changes.rows).toEqual([
      {
        identity: key("1"),
        changes: [
          { column: "name", original: { kind: "text", value: "one" }, proposed: { kind: "null" } },
          { column: "id", original: { kind: "text", value: "1" }, proposed: { kind: "text", value: "10" } },
        ],
      },
    ]);
    // The guards: the other editable loaded values (NULL as null), not the
    // key and not the read-only column.
    expect(request.changes.deletes).toEqual([{ identity: key("2"), original: [{ column: "name", value: { kind: "null" } }] }]);
    // Inserts in column order, only the columns given; an empty draft is a
    // row of defaults.
    expect(request.changes.inserts).toEqual([
      { values: [] },
      { values: [{ column: "id", value: { kind: "text", value: "4" } }, { column: "name", value: { kind: "text", value: "new" } }] },
    ]);

    expect(failedEntry(origins, { kind: "update", index: 0 })).toEqual({ kind: "row", row: 0 });
    expect(failedEntry(origins, { kind: "delete", index: 0 })).toEqual({ kind: "row", row: 1 });
    expect(failedEntry(origins, { kind: "insert", index: 1 })).toEqual({ kind: "insert", insert: 1 });
    expect(failedEntry(origins, { kind: "update", index: 5 })).toBeNull();
    expect(failedEntry(origins, null)).toBeNull();
  });

  test("deletes toggle as a group and removing an insert keeps the others in order", () => {
    let edits = toggleDeletes(noEdits, [0, 1]);
    expect([...edits.deletes]).toEqual([0, 1]);
    edits = toggleDeletes(edits, [1, 2]); // not all marked: mark them all
    expect([...edits.deletes].sort()).toEqual([0, 1, 2]);
    edits = toggleDeletes(edits, [0, 1]);
    expect([...edits.deletes]).toEqual([2]);

    let drafts = addInsert(addInsert(addInsert(noEdits)));
    drafts = setInsertCell(drafts, 2, "name", "last");
    drafts = removeInsert(drafts, 0);
    expect(drafts.inserts).toEqual([{ values: {} }, { values: { name: "last" } }]);
  });

  test("a rejection is read with its code, message, failed change and kept changes", () => {
    const conflict = {
      code: "table_edit_conflict",
      message: "The row with id = 7 changed or was deleted after it loaded, so these edits were not applied. Refresh the table, then review them again.",
      failedChange: { kind: "update", index: 0 },
    };
    expect(editFailure(conflict)).toEqual({ ...conflict, keptChanges: 0 });
    expect(editFailure({ code: "x", message: "m", keptChanges: 2 })).toEqual({ code: "x", message: "m", failedChange: null, keptChanges: 2 });
    expect(editFailure("The window went away.")).toEqual({ code: null, message: "The window went away.", failedChange: null, keptChanges: 0 });
    expect(editFailure({ code: "x", message: "m", failedChange: "bogus" }).failedChange).toBeNull();
  });
});

describe("table tabs", () => {
  test("opening a table that has a tab shows that tab again; another table opens a new one", () => {
    const table = { profileId: "p1", schemaName: "public", tableName: "items" };
    let state = tabsReducer(initialTabs, { type: "open", profileId: "p1", title: "public.items", table });
    state = tabsReducer(state, { type: "open" });
    state = tabsReducer(state, { type: "open", profileId: "p1", title: "public.items", table: { ...table } });
    expect(state.tabs.length).toBe(2);
    expect(state.activeId).toBe("tab-1");
    expect(state.tabs[0].table).toEqual(table);
    state = tabsReducer(state, { type: "open", profileId: "p1", title: "other.items", table: { ...table, schemaName: "other" } });
    expect(state.tabs.length).toBe(3);
    expect(state.tabs.find((tab) => tab.id === state.activeId)?.table?.schemaName).toBe("other");
    expect(state.tabs.find((tab) => tab.id === "tab-2")?.table).toBeUndefined();
  });
});
