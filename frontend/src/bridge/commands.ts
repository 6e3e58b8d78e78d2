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
  ProfileConnectionStatus,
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
  // SQL editor runs
  "ack_sql_query_batch",
  "cancel_sql",
  "connect_saved_profile",
  "list_postgres_completion",
  "list_sqlite_editor_completion",
  "prepare_sql",
  "start_sql_query",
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

interface Commands {
  close_application: { args: Record<string, never>; reply: unknown };
  get_system_info: { args: Record<string, never>; reply: SystemInfo };
  list_connection_tree: { args: Record<string, never>; reply: ConnectionTree };
  reveal_main_window: { args: { failure?: string }; reply: unknown };
  // SQL editor runs
  ack_sql_query_batch: { args: { request: SqlRunIdentity & { sequence: number } }; reply: null };
  cancel_sql: { args: { request: SqlRunIdentity }; reply: { running: boolean } };
  connect_saved_profile: { args: { profileId: string }; reply: ProfileConnectionStatus };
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
export type * from "./sqlRunTypes";

export { errorText } from "./errors";
