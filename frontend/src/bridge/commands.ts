// The typed face of the bridge: the commands and events the front end uses,
// with their arguments and replies. Every component calls the back end
// through here. The names in COMMAND_NAMES are checked against the back end's
// command table by a unit test of the back end (FrontendCommandNames), so a
// renamed or removed command fails the tests.
import { invoke, listen, Channel } from "./client";
import type { BridgeEvent } from "./protocol";

// BEGIN COMMAND NAMES
export const COMMAND_NAMES = [
  "close_application",
  "get_system_info",
  "list_connection_tree",
  "reveal_main_window",
  // BEGIN table view
  "apply_table_edits",
  "count_table_rows",
  "list_postgres_tables",
  "preview_postgres_table",
  // END table view
] as const;
// END COMMAND NAMES

export type CommandName = (typeof COMMAND_NAMES)[number];

export interface SystemInfo {
  appName: string;
  appVersion: string;
  updateTarget: unknown;
  updatesManagedBy: unknown;
  aiSqlGeneration: boolean;
}

export type ProfileConnectionState = "offline" | "connected";

export interface ConnectionProfileSummary {
  id: string;
  customName: string;
  engine: string;
  host: string;
  port: number;
  database: string;
  username: string;
  autoConnect: boolean;
  locked: boolean;
  state: ProfileConnectionState;
  statusMessage?: string | null;
  isSample: boolean;
}

export interface EnvironmentSummary {
  id: string;
  name: string;
  classification: string;
  connections: ConnectionProfileSummary[];
}

export interface WorkspaceSummary {
  id: string;
  name: string;
  color: string;
  environments: EnvironmentSummary[];
}

export interface ConnectionTree {
  workspaces: WorkspaceSummary[];
}

// BEGIN table view
// The objects of a connected profile (every engine: a MySQL/MariaDB database
// or SQLite's "main" is a schema here).
export interface PostgresCatalog {
  profileId: string;
  sessionGeneration: string;
  loadedAt: string;
  schemas: { name: string; tables: { name: string; kind: "table" | "partitionedTable" }[] }[];
}

export interface PreviewSort {
  column: string;
  direction: "asc" | "desc";
}

export interface TableRowIdentity {
  kind: "primaryKey" | "uniqueIndex";
  name: string | null;
  columns: string[];
  values: string[];
}

export interface PreviewColumn {
  name: string;
  databaseType: string;
  isEnum: boolean;
  enumValues: string[] | null;
  displayKind: "text" | "numeric" | "boolean" | "json" | "temporal" | "binary";
  nullable: boolean;
  defaultExpression: string | null;
  comment: string | null;
  primaryKeyPosition: number | null;
  edit: { kind: string; options: string[]; editable: boolean; readOnlyReason: string | null };
}

export interface PostgresTablePreview {
  profileId: string;
  schemaName: string;
  tableName: string;
  sessionGeneration: string;
  offset: number;
  pageSize: number;
  hasMore: boolean;
  estimatedRowCount: number | null;
  orderedBy: string[];
  unstableOrder: boolean;
  columns: PreviewColumn[];
  rows: { cells: (string | null)[]; identity: TableRowIdentity | null }[];
  editability: { enabled: boolean; reason: string | null };
}

export interface TableRowCount {
  sessionGeneration: string;
  count: number | null;
  timedOut: boolean;
  elapsedMs: number;
}

export type TableEditValue = { kind: "text"; value: string } | { kind: "null" };

export interface ApplyTableEditsRequest {
  changes: {
    paneId: string;
    profileId: string;
    schemaName: string;
    tableName: string;
    sessionGeneration: string;
    rows?: { identity: TableRowIdentity; changes: { column: string; original: TableEditValue; proposed: TableEditValue }[] }[];
    inserts?: { values: { column: string; value: TableEditValue }[] }[];
    deletes?: { identity: TableRowIdentity; original: { column: string; value: TableEditValue }[] }[];
  };
  historySql?: string[];
}

export interface TableEditFailedChange {
  kind: "update" | "delete" | "insert";
  index: number;
}

export interface TableEditOutcome {
  status: "committed" | "uncertain";
  rowsAffected: number;
}
// END table view

interface Commands {
  close_application: { args: Record<string, never>; reply: unknown };
  get_system_info: { args: Record<string, never>; reply: SystemInfo };
  list_connection_tree: { args: Record<string, never>; reply: ConnectionTree };
  reveal_main_window: { args: { failure?: string }; reply: unknown };
  // BEGIN table view
  apply_table_edits: { args: { changes: ApplyTableEditsRequest }; reply: TableEditOutcome };
  count_table_rows: {
    args: { profileId: string; schemaName: string; tableName: string; searchQuery: string };
    reply: TableRowCount;
  };
  list_postgres_tables: { args: { profileId: string; refresh: boolean }; reply: PostgresCatalog };
  preview_postgres_table: {
    args: {
      profileId: string;
      schemaName: string;
      tableName: string;
      offset: number;
      searchQuery: string;
      sorts?: PreviewSort[];
      pageSize?: number;
    };
    reply: PostgresTablePreview;
  };
  // END table view
}

// Every listed name has its types, and every typed command is listed.
type Missing = Exclude<CommandName, keyof Commands> | Exclude<keyof Commands, CommandName>;
const namesAndTypesAgree: [Missing] extends [never] ? true : Missing = true;
void namesAndTypesAgree;

export function call<K extends CommandName>(name: K, args?: Commands[K]["args"]): Promise<Commands[K]["reply"]> {
  return invoke<Commands[K]["reply"]>(name, (args ?? {}) as Record<string, unknown>);
}

export interface Events {
  "request-application-quit": unknown;
}

export function onEvent<K extends keyof Events>(name: K, handler: (event: BridgeEvent<Events[K]>) => void): () => void {
  return listen<Events[K]>(name, handler);
}

export { Channel };

export { errorText } from "./errors";
