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
  // BEGIN connection options
  "list_sqlserver_databases",
  "pick_duckdb_file",
  "save_duckdb_profile",
  "save_sqlserver_profile",
  "test_duckdb_connection",
  "test_sqlserver_connection",
  // END connection options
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
  // BEGIN settings
  "load_settings",
  "reset_settings",
  "update_settings",
  // END settings
  // BEGIN session
  "load_workspace_tab_state",
  "save_workspace_tab_state",
  // END session
  // BEGIN object tree
  "get_postgres_catalog_snapshot",
  "start_postgres_catalog_index",
  // END object tree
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
  // Connection options, without any secret (flags tell what is stored).
  sshTunnel?: unknown;
  sqlserver?: SqlServerOptions | null;
  security?: StoredSecurityOptions | null;
  cloudAuth?: unknown;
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
// MySQL, MariaDB, SQL Server); the fields the form offers. sshTunnel and
// cloudAuth are only carried back from a saved profile.
export interface ServerConnectionRequest {
  host: string;
  port: number;
  database: string;
  username: string;
  password?: string;
  sslMode: string;
  connectTimeoutSeconds?: number;
  security?: ConnectionSecurityRequest;
  sqlserver?: SqlServerOptions;
  sshTunnel?: unknown;
  cloudAuth?: unknown;
}

// TLS files (paths), a PKCS#12 bundle's password, and an external password
// source.
export interface ConnectionSecurityRequest {
  caCertificatePath?: string;
  clientCertificatePath?: string;
  clientKeyPath?: string;
  clientCertificatePassword?: string;
  passwordSource?: string;
  passwordReference?: string;
}

// A saved profile's security options as the tree lists them.
export interface StoredSecurityOptions {
  caCertificatePath: string;
  clientCertificatePath: string;
  clientKeyPath: string;
  clientCertificatePasswordStored: boolean;
  passwordSource: string;
  passwordReference: string;
}

export interface SqlServerOptions {
  instance: string;
  // "sql-login", "windows" or "entra-token" ("" means "sql-login").
  authentication: string;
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
// BEGIN settings
// The application settings record: one JSON object, a member per section.
export type SettingsRecord = { version: number } & Record<string, unknown>;
// END settings
// BEGIN session
// A workspace's saved tabs: the format version and the payload as saved.
export interface WorkspaceTabStateRecord {
  version: number;
  payloadJson: string;
}
// END session
// BEGIN object tree
// The catalog index: every object of a connection's catalog (views,
// materialized views, sequences, routines, ...), whatever the engine.
export type CatalogObjectKind =
  | "schema"
  | "table"
  | "partitionedTable"
  | "partition"
  | "view"
  | "materializedView"
  | "column"
  | "primaryKey"
  | "uniqueConstraint"
  | "foreignKey"
  | "checkConstraint"
  | "exclusionConstraint"
  | "index"
  | "sequence"
  | "enumType"
  | "domainType"
  | "compositeType"
  | "rangeType"
  | "baseType"
  | "function"
  | "procedure"
  | "trigger"
  | "rule"
  | "policy"
  | "extension"
  | "synonym";

export type CatalogFamily =
  | "tables"
  | "views"
  | "materializedViews"
  | "sequences"
  | "types"
  | "functions"
  | "procedures"
  | "extensions"
  | "columns"
  | "constraints"
  | "indexes"
  | "triggers"
  | "partitions"
  | "rules"
  | "policies"
  | "synonyms";

export interface CatalogObjectRef {
  profileId: string;
  sessionGeneration: string;
  objectId: number;
  subId: number;
  kind: CatalogObjectKind;
}

export interface CatalogIdentity {
  reference: CatalogObjectRef;
  family: CatalogFamily | null;
  parent: CatalogObjectRef | null;
  schemaName: string | null;
  name: string;
  qualifiedName: string;
  signature: string | null;
  subtype: string | null;
  descriptor: string | null;
  comment: string | null;
  managedByExtension: string | null;
}

export interface CatalogSnapshot {
  profileId: string;
  sessionGeneration: string;
  indexGeneration: number;
  loadedAt: string;
  objects: CatalogIdentity[];
  completeness: {
    complete: boolean;
    pendingFamilies: CatalogFamily[];
    unavailable: { schemaName: string | null; family: CatalogFamily | null; message: string }[];
  };
}

export interface CatalogIndexBatch {
  protocolVersion: number;
  jobId: string;
  profileId: string;
  sessionGeneration: string;
  indexGeneration: string;
  sequence: number;
  phase: "schemasAndTables" | "schemaObjects" | "structuralSearchDocuments";
  upserts: CatalogIdentity[];
  removed: CatalogObjectRef[];
  completeness: CatalogSnapshot["completeness"];
}
// END object tree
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
  // BEGIN connection options
  list_sqlserver_databases: { args: { request: ServerConnectionRequest }; reply: string[] };
  pick_duckdb_file: { args: Record<string, never>; reply: string | null };
  save_duckdb_profile: { args: { request: SaveProfileRequest<SqliteConnectionRequest> }; reply: SavedProfileResult };
  save_sqlserver_profile: { args: { request: SaveProfileRequest<ServerConnectionRequest> }; reply: SavedProfileResult };
  test_duckdb_connection: { args: { request: SqliteConnectionRequest }; reply: ConnectionSummary };
  test_sqlserver_connection: { args: { request: ServerConnectionRequest }; reply: ConnectionSummary };
  // END connection options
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
  // BEGIN settings
  load_settings: { args: Record<string, never>; reply: SettingsRecord };
  reset_settings: { args: Record<string, never>; reply: SettingsRecord };
  update_settings: { args: { settings: SettingsRecord }; reply: SettingsRecord };
  // END settings
  // BEGIN session
  load_workspace_tab_state: { args: { workspaceId: string }; reply: WorkspaceTabStateRecord | null };
  save_workspace_tab_state: { args: { workspaceId: string; version: number; payloadJson: string }; reply: null };
  // END session
  // BEGIN object tree
  get_postgres_catalog_snapshot: { args: { profileId: string; showSystemObjects: boolean }; reply: CatalogSnapshot };
  start_postgres_catalog_index: {
    args: { profileId: string; showSystemObjects: boolean; refresh: boolean };
    reply: { protocolVersion: number; jobId: string | null; snapshot: CatalogSnapshot };
  };
  // END object tree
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
  // BEGIN object tree
  "postgres-catalog-index-batch": CatalogIndexBatch;
  // END object tree
}

export function onEvent<K extends keyof Events>(name: K, handler: (event: BridgeEvent<Events[K]>) => void): () => void {
  return listen<Events[K]>(name, handler);
}

export { Channel };
export type * from "./sqlRunTypes";

export { errorText } from "./errors";
