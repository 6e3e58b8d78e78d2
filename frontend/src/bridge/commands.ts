// The typed face of the bridge: the commands and events the front end uses,
// with their arguments and replies. Every component calls the back end
// through here. The names in COMMAND_NAMES are checked against the back end's
// command table by a unit test of the back end (FrontendCommandNames), so a
// renamed or removed command fails the tests.
import { invoke, listen, Channel } from "./client";
import type { BridgeEvent, ChannelHandle } from "./protocol";
import type {
  CompletionSnapshot,
  PreparedSqlPlan,
  PrepareSqlRequest,
  SqlRunIdentity,
  SqlRunMessage,
  StartSqlQueryResult,
} from "./sqlRunTypes";

// BEGIN COMMAND NAMES
export const COMMAND_NAMES = [
  "close_application",
  "get_system_info",
  "list_connection_tree",
  "reveal_main_window",
  // BEGIN connections
  "activate_secure_storage",
  "connect_saved_profile",
  "create_workspace",
  "delete_connection_profile",
  "delete_workspace",
  "disconnect_saved_profile",
  "get_secure_storage_status",
  "list_mariadb_databases",
  "list_mysql_databases",
  "list_postgres_databases",
  "move_connection_profile",
  "pick_sqlite_database",
  "probe_local_database_servers",
  "read_clipboard_connection_url",
  "save_mariadb_profile",
  "save_mysql_profile",
  "save_postgres_profile",
  "save_sqlite_profile",
  "set_connection_lock",
  "test_mariadb_connection",
  "test_mysql_connection",
  "test_postgres_connection",
  "test_sqlite_connection",
  "update_connection_profile_details",
  "update_workspace",
  // END connections
  // SQL editor runs
  "ack_sql_query_batch",
  "cancel_sql",
  "list_postgres_completion",
  "list_sqlite_editor_completion",
  "prepare_sql",
  "start_sql_query",
  // BEGIN table view
  "apply_table_edits",
  "count_table_rows",
  "list_postgres_tables",
  "preview_postgres_table",
  // END table view
  // BEGIN transactions
  "begin_sql_transaction",
  "commit_sql_transaction",
  "control_editor_transaction",
  "get_editor_transaction",
  "mark_sql_transaction_disconnected",
  "open_sql_transaction",
  "peek_editor_transaction",
  "prepare_sql_transaction_statement",
  "report_sql_transaction_statement_failure",
  "resolve_sql_transaction",
  "revalidate_sql_transaction",
  "rollback_sql_transaction",
  "set_sql_transaction_mode",
  // END transactions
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
  sslMode?: string;
  connectTimeoutSeconds?: number;
  passwordStored?: boolean;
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

// BEGIN connections types
export type SecureStorageStatus = "bootstrap" | "secured" | "unavailable";

export interface ProfileConnectionStatus {
  profileId: string;
  state: ProfileConnectionState;
  message?: string | null;
}

export interface ProfileConnectionChange {
  status: ProfileConnectionStatus;
  reason: "idle" | "reconnected" | "lost";
}

export interface WorkspaceMutationRequest {
  name: string;
  color: string;
}

// The settings of one connection attempt to a server engine (PostgreSQL,
// MySQL, MariaDB); the fields the form offers.
export interface ServerConnectionRequest {
  host: string;
  port: number;
  database: string;
  username: string;
  password?: string;
  sslMode: string;
  connectTimeoutSeconds?: number;
}

export interface SqliteConnectionRequest {
  path: string;
}

export interface WorkspaceChoice {
  id?: string;
  newName?: string;
  color: string;
}

export interface EnvironmentChoice {
  id?: string;
  newName?: string;
}

export interface SaveProfileRequest<C> {
  profileId?: string;
  workspace: WorkspaceChoice;
  environment: EnvironmentChoice;
  customName: string;
  connection: C;
  locked?: boolean;
}

export interface UpdateProfileDetailsRequest {
  profileId: string;
  workspace: WorkspaceChoice;
  environment: EnvironmentChoice;
  customName: string;
}

export interface SavedProfileResult {
  profileId: string;
  workspaceId: string;
  environmentId: string;
  status: ProfileConnectionStatus;
}

export interface ConnectionVerification {
  encrypted: boolean | null;
  protocol: string | null;
  certificate: string;
  caFile: string | null;
  clientCertificate: boolean;
  sshHops: number;
  passwordSource: string | null;
}

export interface ConnectionSummary {
  sessionId: string | null;
  engine: string;
  host: string;
  port: number;
  database: string;
  username: string;
  serverVersion: string;
  displayLabel: string;
  elapsedMs: number;
  state: string;
  verification?: ConnectionVerification;
}

export interface LocalDatabaseServer {
  engine: string;
  port: number;
}
// END connections types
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
// BEGIN transactions
// An editor's manual-transaction vocabulary: the bookkeeping the back end
// keeps per editor (mode, believed status, the announced control) and what
// the editor's own database session reports.
export type SqlTransactionMode = "autoCommit" | "manual";
export type SqlTransactionStatus = "idle" | "inTransaction" | "failedTransaction" | "uncertain" | "disconnected";
export type SqlTransactionAction = "begin" | "commit" | "rollback";
export type SqlTransactionResolution = "confirmed" | "failed" | "uncertain" | "disconnected";
export type SqlTransactionObservation = "idle" | "inTransaction" | "failedTransaction" | "disconnected" | "unknown";

export interface SqlTransactionIdentity {
  editorId: string;
  profileId: string;
  generation: string;
}

// The bookkeeping's state of one editor after an operation.
export interface SqlTransactionSnapshot {
  protocolVersion: number;
  identity: SqlTransactionIdentity;
  mode: SqlTransactionMode;
  status: SqlTransactionStatus;
  pendingAction: SqlTransactionAction | null;
  lastAction: SqlTransactionAction | null;
  lastResolution: SqlTransactionResolution | null;
  revision: number;
}

// What the editor's database session holds; "revision" is what a control
// must name as its expected revision.
export interface SqlEditorTransactionSnapshot {
  protocolVersion: number;
  identity: SqlTransactionIdentity;
  status: SqlTransactionStatus;
  revision: number;
  resolution: SqlTransactionResolution | null;
  message: string | null;
}

export interface GetSqlEditorTransactionRequest {
  profileId: string;
  editorId: string;
  generation?: string | null;
}
// END transactions

interface Commands {
  close_application: { args: Record<string, never>; reply: unknown };
  get_system_info: { args: Record<string, never>; reply: SystemInfo };
  list_connection_tree: { args: Record<string, never>; reply: ConnectionTree };
  reveal_main_window: { args: { failure?: string }; reply: unknown };
  // BEGIN connections
  activate_secure_storage: { args: Record<string, never>; reply: SecureStorageStatus };
  connect_saved_profile: { args: { profileId: string }; reply: ProfileConnectionStatus };
  create_workspace: { args: { request: WorkspaceMutationRequest }; reply: ConnectionTree };
  delete_connection_profile: { args: { profileId: string }; reply: ConnectionTree };
  delete_workspace: { args: { workspaceId: string }; reply: ConnectionTree };
  disconnect_saved_profile: { args: { profileId: string }; reply: ProfileConnectionStatus };
  get_secure_storage_status: { args: Record<string, never>; reply: SecureStorageStatus };
  list_mariadb_databases: { args: { request: ServerConnectionRequest }; reply: string[] };
  list_mysql_databases: { args: { request: ServerConnectionRequest }; reply: string[] };
  list_postgres_databases: { args: { request: ServerConnectionRequest }; reply: string[] };
  move_connection_profile: {
    args: { profileId: string; workspaceId: string; environmentId?: string };
    reply: ConnectionTree;
  };
  pick_sqlite_database: { args: Record<string, never>; reply: string | null };
  probe_local_database_servers: { args: { skipPorts: number[] }; reply: LocalDatabaseServer[] };
  read_clipboard_connection_url: { args: Record<string, never>; reply: string | null };
  save_mariadb_profile: { args: { request: SaveProfileRequest<ServerConnectionRequest> }; reply: SavedProfileResult };
  save_mysql_profile: { args: { request: SaveProfileRequest<ServerConnectionRequest> }; reply: SavedProfileResult };
  save_postgres_profile: { args: { request: SaveProfileRequest<ServerConnectionRequest> }; reply: SavedProfileResult };
  save_sqlite_profile: { args: { request: SaveProfileRequest<SqliteConnectionRequest> }; reply: SavedProfileResult };
  set_connection_lock: { args: { profileId: string; locked: boolean }; reply: ConnectionTree };
  test_mariadb_connection: { args: { request: ServerConnectionRequest }; reply: ConnectionSummary };
  test_mysql_connection: { args: { request: ServerConnectionRequest }; reply: ConnectionSummary };
  test_postgres_connection: { args: { request: ServerConnectionRequest }; reply: ConnectionSummary };
  test_sqlite_connection: { args: { request: SqliteConnectionRequest }; reply: ConnectionSummary };
  update_connection_profile_details: { args: { request: UpdateProfileDetailsRequest }; reply: SavedProfileResult };
  update_workspace: { args: { workspaceId: string; request: WorkspaceMutationRequest }; reply: ConnectionTree };
  // END connections
  // SQL editor runs
  ack_sql_query_batch: { args: { request: SqlRunIdentity & { sequence: number } }; reply: null };
  cancel_sql: { args: { request: SqlRunIdentity }; reply: { running: boolean } };
  list_postgres_completion: { args: { profileId: string }; reply: CompletionSnapshot };
  list_sqlite_editor_completion: {
    args: { identity: { editorId: string; profileId: string; generation: string } };
    reply: CompletionSnapshot;
  };
  prepare_sql: { args: { request: PrepareSqlRequest }; reply: PreparedSqlPlan };
  start_sql_query: {
    args: { request: { planId: string; approved: boolean; maxRows?: number; batchSize?: number }; channel: ChannelHandle<SqlRunMessage> };
    reply: StartSqlQueryResult;
  };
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
  // BEGIN transactions
  begin_sql_transaction: { args: { request: { identity: SqlTransactionIdentity } }; reply: SqlTransactionSnapshot };
  commit_sql_transaction: { args: { request: { identity: SqlTransactionIdentity } }; reply: SqlTransactionSnapshot };
  control_editor_transaction: {
    args: { request: { identity: SqlTransactionIdentity; action: SqlTransactionAction; expectedRevision: number } };
    reply: SqlEditorTransactionSnapshot;
  };
  get_editor_transaction: { args: { request: GetSqlEditorTransactionRequest }; reply: SqlEditorTransactionSnapshot };
  mark_sql_transaction_disconnected: {
    args: { request: { identity: SqlTransactionIdentity } };
    reply: SqlTransactionSnapshot;
  };
  open_sql_transaction: {
    args: { request: { identity: SqlTransactionIdentity; mode: SqlTransactionMode } };
    reply: SqlTransactionSnapshot;
  };
  peek_editor_transaction: {
    args: { request: GetSqlEditorTransactionRequest };
    reply: SqlEditorTransactionSnapshot | null;
  };
  prepare_sql_transaction_statement: {
    args: { request: { identity: SqlTransactionIdentity } };
    reply: SqlTransactionSnapshot;
  };
  report_sql_transaction_statement_failure: {
    args: { request: { identity: SqlTransactionIdentity } };
    reply: SqlTransactionSnapshot;
  };
  resolve_sql_transaction: {
    args: {
      request: { identity: SqlTransactionIdentity; action: SqlTransactionAction; resolution: SqlTransactionResolution };
    };
    reply: SqlTransactionSnapshot;
  };
  revalidate_sql_transaction: {
    args: { request: { identity: SqlTransactionIdentity; observation: SqlTransactionObservation } };
    reply: SqlTransactionSnapshot;
  };
  rollback_sql_transaction: { args: { request: { identity: SqlTransactionIdentity } }; reply: SqlTransactionSnapshot };
  set_sql_transaction_mode: {
    args: { request: { identity: SqlTransactionIdentity; mode: SqlTransactionMode } };
    reply: SqlTransactionSnapshot;
  };
  // END transactions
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
  // BEGIN connections
  "profile-connection-changed": ProfileConnectionChange;
  "profile-auto-connect-status": ProfileConnectionStatus;
  // END connections
}

export function onEvent<K extends keyof Events>(name: K, handler: (event: BridgeEvent<Events[K]>) => void): () => void {
  return listen<Events[K]>(name, handler);
}

export { Channel };
export type * from "./sqlRunTypes";

export { errorText } from "./errors";
