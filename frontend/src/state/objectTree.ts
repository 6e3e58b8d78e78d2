// The objects under a connected profile in the connection tree: the tables
// of the tree read (list_postgres_tables) and, from the catalog index, the
// other objects that stand on their own in a schema (views, materialized
// views, sequences, types, routines, synonyms) and the extensions. Shown the
// way each engine's users know them: PostgreSQL and SQL Server schemas,
// MySQL/MariaDB databases, and a SQLite file's objects without the "main"
// level. Pure functions; the component keeps the state.
import type {
  CatalogFamily,
  CatalogIdentity,
  CatalogIndexBatch,
  CatalogObjectKind,
  CatalogSnapshot,
  PostgresCatalog,
} from "../bridge/commands";

export interface KindInfo {
  icon: string;
  label: string; // what one object of the kind is called
  openable: boolean; // opens in a table tab (a preview of its rows)
}

const KINDS: Partial<Record<CatalogObjectKind, KindInfo>> = {
  table: { icon: "▦", label: "table", openable: true },
  partitionedTable: { icon: "▤", label: "partitioned table", openable: true },
  view: { icon: "◇", label: "view", openable: true },
  materializedView: { icon: "◈", label: "materialized view", openable: true },
  sequence: { icon: "#", label: "sequence", openable: false },
  enumType: { icon: "T", label: "enum type", openable: false },
  domainType: { icon: "T", label: "domain", openable: false },
  compositeType: { icon: "T", label: "composite type", openable: false },
  rangeType: { icon: "T", label: "range type", openable: false },
  baseType: { icon: "T", label: "base type", openable: false },
  function: { icon: "ƒ", label: "function", openable: false },
  procedure: { icon: "ƒ", label: "procedure", openable: false },
  extension: { icon: "✚", label: "extension", openable: false },
  synonym: { icon: "↪", label: "synonym", openable: false },
};

export function kindInfo(kind: CatalogObjectKind): KindInfo {
  return KINDS[kind] ?? { icon: "•", label: kind, openable: false };
}

// The groups under a schema, in this order, with their headings. Tables
// come from the tree read; the others from the catalog index.
const GROUPS: { family: CatalogFamily; heading: string }[] = [
  { family: "tables", heading: "Tables" },
  { family: "views", heading: "Views" },
  { family: "materializedViews", heading: "Materialized views" },
  { family: "sequences", heading: "Sequences" },
  { family: "types", heading: "Types" },
  { family: "functions", heading: "Functions" },
  { family: "procedures", heading: "Procedures" },
  { family: "synonyms", heading: "Synonyms" },
];
const INDEXED = new Set<CatalogFamily>(GROUPS.map((group) => group.family).filter((family) => family !== "tables"));

export type Engine = "postgresql" | "mysql" | "mariadb" | "sqlite" | "sqlserver" | string;

export function schemaNoun(engine: Engine): string {
  return engine === "mysql" || engine === "mariadb" ? "database" : "schema";
}

export type TreeObjectRow =
  | { kind: "schema"; key: string; depth: number; label: string; schemaName: string; noun: string; count: number }
  | { kind: "group"; key: string; depth: number; label: string; count: number }
  | {
      kind: "object";
      key: string;
      depth: number;
      label: string;
      schemaName: string;
      name: string;
      objectKind: CatalogObjectKind;
      detail: string | null;
    }
  | { kind: "note"; key: string; depth: number; text: string; error?: boolean };

interface Entry {
  name: string;
  kind: CatalogObjectKind;
  detail: string | null;
}

// What the catalog index adds: per schema, per family, its objects in the
// index's order; and the extensions (outside any schema).
function indexedObjects(snapshot: CatalogSnapshot | null) {
  const bySchema = new Map<string, Map<CatalogFamily, Entry[]>>();
  const extensions: Entry[] = [];
  for (const object of snapshot?.objects ?? []) {
    if (object.parent || !object.family) continue;
    if (object.family === "extensions") {
      extensions.push({ name: object.name, kind: object.reference.kind, detail: object.subtype });
      continue;
    }
    if (!INDEXED.has(object.family) || object.schemaName === null) continue;
    const families = bySchema.get(object.schemaName) ?? new Map<CatalogFamily, Entry[]>();
    bySchema.set(object.schemaName, families);
    const list = families.get(object.family) ?? [];
    families.set(object.family, list);
    list.push({ name: object.name, kind: object.reference.kind, detail: detailOf(object) });
  }
  return { bySchema, extensions };
}

function detailOf(object: CatalogIdentity): string | null {
  if (object.reference.kind === "function" || object.reference.kind === "procedure") {
    return object.signature === null ? null : `(${object.signature})`;
  }
  return null;
}

export interface ObjectTreeInput {
  catalog: PostgresCatalog;
  snapshot: CatalogSnapshot | null;
  engine: Engine;
  collapsed?: ReadonlySet<string>;
}

// The rows of the tree under a profile, collapsed entries' children left out.
export function treeObjectRows({ catalog, snapshot, engine, collapsed = new Set() }: ObjectTreeInput): TreeObjectRow[] {
  const rows: TreeObjectRow[] = [];
  const { bySchema, extensions } = indexedObjects(snapshot);
  const profile = catalog.profileId;

  // The tree read's schemas in its order, then any schema only the index
  // knows (one that holds views but no table).
  const schemas = catalog.schemas.map((schema) => ({ name: schema.name, tables: schema.tables }));
  const known = new Set(schemas.map((schema) => schema.name));
  for (const name of bySchema.keys()) {
    if (!known.has(name)) {
      schemas.push({ name, tables: [] });
      known.add(name);
    }
  }

  // A SQLite file has one schema, "main", which its users never see.
  const flat = engine === "sqlite" && schemas.length === 1 && schemas[0].name === "main";
  const noun = schemaNoun(engine);

  for (const schema of schemas) {
    const schemaKey = `s:${profile}:${schema.name}`;
    const families = bySchema.get(schema.name);
    const groups = GROUPS.map(({ family, heading }) => {
      const entries: Entry[] =
        family === "tables"
          ? schema.tables.map((table) => ({ name: table.name, kind: table.kind, detail: null }))
          : (families?.get(family) ?? []);
      return { family, heading, entries };
    }).filter((group) => group.family === "tables" || group.entries.length > 0);
    const base = flat ? 0 : 1;
    if (!flat) {
      const count = groups.reduce((sum, group) => sum + group.entries.length, 0);
      const label = schema.name === "" && noun === "database" ? "(no database selected)" : schema.name;
      rows.push({ kind: "schema", key: schemaKey, depth: 0, label, schemaName: schema.name, noun, count });
      if (collapsed.has(schemaKey)) continue;
    }
    for (const group of groups) {
      const groupKey = `g:${profile}:${JSON.stringify([schema.name, group.family])}`;
      rows.push({ kind: "group", key: groupKey, depth: base, label: group.heading, count: group.entries.length });
      if (collapsed.has(groupKey)) continue;
      if (group.entries.length === 0) {
        rows.push({ kind: "note", key: `n:${groupKey}`, depth: base + 1, text: "No tables." });
      }
      group.entries.forEach((entry, index) =>
        rows.push({
          kind: "object",
          // Overloaded routines share a name: the position keeps keys apart.
          key: `o:${profile}:${JSON.stringify([schema.name, group.family, entry.name, index])}`,
          depth: base + 1,
          label: entry.name,
          schemaName: schema.name,
          name: entry.name,
          objectKind: entry.kind,
          detail: entry.detail,
        }),
      );
    }
  }

  if (extensions.length > 0) {
    const key = `g:${profile}:extensions`;
    rows.push({ kind: "group", key, depth: 0, label: "Extensions", count: extensions.length });
    if (!collapsed.has(key)) {
      extensions.forEach((entry, index) =>
        rows.push({
          kind: "object",
          key: `o:${profile}:${JSON.stringify(["", "extensions", entry.name, index])}`,
          depth: 1,
          label: entry.name,
          schemaName: "",
          name: entry.name,
          objectKind: entry.kind,
          detail: entry.detail,
        }),
      );
    }
  }
  return rows;
}

// Whether the catalog index still has to load the objects the tree shows
// (the PostgreSQL index loads them in a background job).
export function awaitingObjects(snapshot: CatalogSnapshot): boolean {
  return snapshot.completeness.pendingFamilies.some((family) => INDEXED.has(family) || family === "extensions");
}

// How an object is named to the user: schema.name, or the bare name outside
// any schema and in SQLite's "main".
export function qualifiedName(engine: Engine, schemaName: string, name: string): string {
  if (schemaName === "" || (engine === "sqlite" && schemaName === "main")) return name;
  return `${schemaName}.${name}`;
}

// The families each phase of the PostgreSQL index job loads; a batch
// replaces its phase as a whole.
const PHASE_FAMILIES: Record<CatalogIndexBatch["phase"], ReadonlySet<CatalogFamily | null>> = {
  schemasAndTables: new Set<CatalogFamily | null>([null, "tables"]),
  schemaObjects: new Set<CatalogFamily | null>([
    "views",
    "materializedViews",
    "sequences",
    "types",
    "functions",
    "procedures",
    "extensions",
  ]),
  structuralSearchDocuments: new Set<CatalogFamily | null>([
    "columns",
    "constraints",
    "indexes",
    "triggers",
    "partitions",
    "rules",
    "policies",
  ]),
};

// Only what the tree shows is kept: objects that stand on their own in the
// families it lists (a catalog's columns and indexes can run to many
// thousands).
export function treeSnapshot(snapshot: CatalogSnapshot): CatalogSnapshot {
  return { ...snapshot, objects: snapshot.objects.filter(shownInTree) };
}

function shownInTree(object: CatalogIdentity): boolean {
  return object.parent === null && object.family !== null && (INDEXED.has(object.family) || object.family === "extensions");
}

// The snapshot after a batch of the index job: its phase's objects replaced
// by the batch's, the completeness the batch reports. Null when the batch
// belongs to another session of the profile (a reconnection): the caller
// reads the snapshot again.
export function withBatch(snapshot: CatalogSnapshot, batch: CatalogIndexBatch): CatalogSnapshot | null {
  if (batch.profileId !== snapshot.profileId || batch.sessionGeneration !== snapshot.sessionGeneration) return null;
  const phase = PHASE_FAMILIES[batch.phase];
  return {
    ...snapshot,
    objects: [...snapshot.objects.filter((object) => !phase.has(object.family)), ...batch.upserts.filter(shownInTree)],
    completeness: batch.completeness,
  };
}
