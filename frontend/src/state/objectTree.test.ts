import { describe, expect, it } from "vitest";
import type {
  CatalogFamily,
  CatalogIdentity,
  CatalogIndexBatch,
  CatalogObjectKind,
  CatalogSnapshot,
  PostgresCatalog,
} from "../bridge/commands";
import { awaitingObjects, kindInfo, qualifiedName, treeObjectRows, treeSnapshot, withBatch, type TreeObjectRow } from "./objectTree";

let nextId = 1;
function identity(
  schemaName: string | null,
  name: string,
  kind: CatalogObjectKind,
  family: CatalogFamily | null,
  extra: Partial<CatalogIdentity> = {},
): CatalogIdentity {
  return {
    reference: { profileId: "p", sessionGeneration: "g", objectId: nextId++, subId: 0, kind },
    family,
    parent: null,
    schemaName,
    name,
    qualifiedName: schemaName ? `${schemaName}.${name}` : name,
    signature: null,
    subtype: null,
    descriptor: null,
    comment: null,
    managedByExtension: null,
    ...extra,
  };
}

function snapshot(objects: CatalogIdentity[], pendingFamilies: CatalogFamily[] = []): CatalogSnapshot {
  return {
    profileId: "p",
    sessionGeneration: "g",
    indexGeneration: 1,
    loadedAt: "0",
    objects,
    completeness: { complete: pendingFamilies.length === 0, pendingFamilies, unavailable: [] },
  };
}

function catalog(schemas: PostgresCatalog["schemas"]): PostgresCatalog {
  return { profileId: "p", sessionGeneration: "g", loadedAt: "0", schemas };
}

// Rows as short texts: "kind depth label", objects with their kind.
function outline(rows: TreeObjectRow[]): string[] {
  return rows.map((row) =>
    row.kind === "object"
      ? `${"  ".repeat(row.depth)}${row.label} [${row.objectKind}]${row.detail ? ` ${row.detail}` : ""}`
      : row.kind === "note"
        ? `${"  ".repeat(row.depth)}(${row.text})`
        : `${"  ".repeat(row.depth)}${row.label}${row.kind === "schema" ? ` <${row.noun}>` : ""} ${row.count}`,
  );
}

describe("the objects under a profile", () => {
  const postgresIndex = snapshot([
    identity("public", "public", "schema", null),
    identity("public", "orders", "table", "tables"),
    identity("public", "open_orders", "view", "views"),
    identity("public", "daily", "materializedView", "materializedViews"),
    identity("public", "orders_id_seq", "sequence", "sequences"),
    identity("public", "total", "function", "functions", { signature: "integer" }),
    identity("public", "total", "function", "functions", { signature: "numeric" }),
    identity("public", "id", "column", "columns", {
      parent: { profileId: "p", sessionGeneration: "g", objectId: 2, subId: 0, kind: "table" },
    }),
    identity("public", "orders_pkey", "index", "indexes", {
      parent: { profileId: "p", sessionGeneration: "g", objectId: 2, subId: 0, kind: "table" },
    }),
    identity("reports", "summary", "view", "views"),
    identity(null, "pgcrypto", "extension", "extensions", { subtype: "1.3" }),
  ]);

  it.each([
    {
      name: "PostgreSQL: schemas with tables, then each kind in its group; children of tables left out; a schema with only views kept",
      engine: "postgresql",
      catalog: catalog([
        { name: "empty", tables: [] },
        { name: "public", tables: [{ name: "orders", kind: "table" }, { name: "events", kind: "partitionedTable" }] },
      ]),
      index: postgresIndex,
      expected: [
        "empty <schema> 0",
        "  Tables 0",
        "    (No tables.)",
        "public <schema> 7",
        "  Tables 2",
        "    orders [table]",
        "    events [partitionedTable]",
        "  Views 1",
        "    open_orders [view]",
        "  Materialized views 1",
        "    daily [materializedView]",
        "  Sequences 1",
        "    orders_id_seq [sequence]",
        "  Functions 2",
        "    total [function] (integer)",
        "    total [function] (numeric)",
        "reports <schema> 1",
        "  Tables 0",
        "    (No tables.)",
        "  Views 1",
        "    summary [view]",
        "Extensions 1",
        "  pgcrypto [extension] 1.3",
      ],
    },
    {
      name: "before the index answers, the tables alone",
      engine: "postgresql",
      catalog: catalog([{ name: "public", tables: [{ name: "orders", kind: "table" }] }]),
      index: null,
      expected: ["public <schema> 1", "  Tables 1", "    orders [table]"],
    },
    {
      name: "MariaDB: the current database, its views beside its tables",
      engine: "mariadb",
      catalog: catalog([{ name: "shop", tables: [{ name: "items", kind: "table" }] }]),
      index: snapshot([identity("shop", "items", "table", "tables"), identity("shop", "cheap_items", "view", "views")]),
      expected: ["shop <database> 2", "  Tables 1", "    items [table]", "  Views 1", "    cheap_items [view]"],
    },
    {
      name: "MySQL without a current database",
      engine: "mysql",
      catalog: catalog([{ name: "", tables: [] }]),
      index: snapshot([]),
      expected: ["(no database selected) <database> 0", "  Tables 0", "    (No tables.)"],
    },
    {
      name: "SQLite: the file's groups without the main level",
      engine: "sqlite",
      catalog: catalog([{ name: "main", tables: [{ name: "albums", kind: "table" }] }]),
      index: snapshot([identity("main", "albums", "table", "tables"), identity("main", "album_titles", "view", "views")]),
      expected: ["Tables 1", "  albums [table]", "Views 1", "  album_titles [view]"],
    },
  ])("$name", ({ engine, catalog, index, expected }) => {
    expect(outline(treeObjectRows({ catalog, snapshot: index, engine }))).toEqual(expected);
  });

  it("leaves out what is collapsed, and keeps keys apart for same-named objects", () => {
    const input = {
      catalog: catalog([{ name: "public", tables: [{ name: "orders", kind: "table" as const }] }]),
      snapshot: postgresIndex,
      engine: "postgresql",
    };
    const all = treeObjectRows(input);
    const keys = all.map((row) => row.key);
    expect(new Set(keys).size).toBe(keys.length);

    const views = all.find((row) => row.kind === "group" && row.label === "Views" && row.key.includes('"public"'))!;
    const reports = all.find((row) => row.kind === "schema" && row.label === "reports")!;
    const folded = outline(treeObjectRows({ ...input, collapsed: new Set([views.key, reports.key]) }));
    expect(folded).not.toContain("    open_orders [view]");
    expect(folded).toContain("  Views 1");
    expect(folded).toContain("reports <schema> 1");
    expect(folded).not.toContain("    summary [view]");
  });

  it("opens tables and views; other kinds are listed only", () => {
    expect(
      (["table", "partitionedTable", "view", "materializedView", "sequence", "function", "extension"] as const).map(
        (kind) => [kind, kindInfo(kind).openable],
      ),
    ).toEqual([
      ["table", true],
      ["partitionedTable", true],
      ["view", true],
      ["materializedView", true],
      ["sequence", false],
      ["function", false],
      ["extension", false],
    ]);
  });

  it.each([
    { pending: [] as CatalogFamily[], awaiting: false },
    { pending: ["views", "columns"] as CatalogFamily[], awaiting: true },
    // Only the structural families left: the tree has all it shows.
    { pending: ["columns", "indexes", "triggers"] as CatalogFamily[], awaiting: false },
  ])("waits for the index while $pending are pending: $awaiting", ({ pending, awaiting }) => {
    expect(awaitingObjects(snapshot([], pending))).toBe(awaiting);
  });

  it.each([
    { engine: "postgresql", schema: "public", expected: "public.orders" },
    { engine: "mariadb", schema: "shop", expected: "shop.orders" },
    { engine: "sqlite", schema: "main", expected: "orders" },
    // An attached SQLite database keeps its name.
    { engine: "sqlite", schema: "archive", expected: "archive.orders" },
    { engine: "mysql", schema: "", expected: "orders" },
  ])("names $engine's $schema.orders as $expected", ({ engine, schema, expected }) => {
    expect(qualifiedName(engine, schema, "orders")).toBe(expected);
  });
});

describe("the index job's batches", () => {
  const tableRef = { profileId: "p", sessionGeneration: "g", objectId: 900, subId: 0, kind: "table" as const };
  const held = treeSnapshot(
    snapshot(
      [
        identity("public", "orders", "table", "tables"),
        identity("public", "old_view", "view", "views"),
        identity("public", "id", "column", "columns", { parent: tableRef }),
      ],
      ["views", "columns"],
    ),
  );

  function batch(phase: CatalogIndexBatch["phase"], upserts: CatalogIdentity[], extra: Partial<CatalogIndexBatch> = {}): CatalogIndexBatch {
    return {
      protocolVersion: 1,
      jobId: "catalog-1",
      profileId: "p",
      sessionGeneration: "g",
      indexGeneration: "2",
      sequence: 1,
      phase,
      upserts,
      removed: [],
      completeness: { complete: false, pendingFamilies: ["columns"], unavailable: [] },
      ...extra,
    };
  }

  const names = (value: CatalogSnapshot | null) => value?.objects.map((object) => `${object.name}:${object.family}`);

  it("keeps only what the tree shows", () => {
    expect(names(held)).toEqual(["old_view:views"]);
  });

  it.each([
    {
      name: "a schema-objects batch replaces the views, routines and the like as a whole",
      batch: batch("schemaObjects", [identity("public", "new_view", "view", "views"), identity("public", "f", "function", "functions")]),
      expected: ["new_view:views", "f:functions"],
    },
    {
      name: "an empty schema-objects batch empties them",
      batch: batch("schemaObjects", []),
      expected: [],
    },
    {
      name: "a structural batch leaves them, and its columns stay out",
      batch: batch("structuralSearchDocuments", [identity("public", "name", "column", "columns", { parent: tableRef })]),
      expected: ["old_view:views"],
    },
  ])("$name", ({ batch, expected }) => {
    const next = withBatch(held, batch);
    expect(names(next)).toEqual(expected);
    expect(next && awaitingObjects(next)).toBe(false);
  });

  it.each([
    { name: "another session of the profile", extra: { sessionGeneration: "g2" } },
    { name: "another profile", extra: { profileId: "q" } },
  ])("a batch of $name is not merged", ({ extra }) => {
    expect(withBatch(held, batch("schemaObjects", [], extra))).toBeNull();
  });
});
