// The connection form's logic: its fields, the requests the back end's test,
// list and save commands take, a pasted connection URL, and the lines of a
// test's verification report.
import type {
  ConnectionProfileSummary,
  ConnectionSummary,
  ConnectionTree,
  EnvironmentChoice,
  SaveProfileRequest,
  ServerConnectionRequest,
  SqliteConnectionRequest,
  WorkspaceChoice,
} from "../bridge/commands";

export type FormEngine = "postgresql" | "mariadb" | "mysql" | "sqlite";

export const FORM_ENGINES: { engine: FormEngine; label: string }[] = [
  { engine: "postgresql", label: "PostgreSQL" },
  { engine: "mariadb", label: "MariaDB" },
  { engine: "mysql", label: "MySQL" },
  { engine: "sqlite", label: "SQLite" },
];

// The workspace palette the store accepts.
export const WORKSPACE_COLORS = ["blue", "cyan", "indigo", "violet", "rose", "red", "amber", "emerald", "slate"];

export const DEFAULT_CONNECT_TIMEOUT = 10;

export const SSL_MODES = ["prefer", "disable", "require", "verify-ca", "verify-full"];

export interface ConnectionFormFields {
  engine: FormEngine;
  customName: string;
  host: string;
  port: string;
  database: string;
  username: string;
  password: string;
  sslMode: string;
  // Seconds to wait for the server (the request's connectTimeoutSeconds).
  connectTimeout: string;
  path: string;
  // An existing workspace's id, or "" for a new one named newWorkspace.
  workspaceId: string;
  newWorkspace: string;
  color: string;
  // An existing environment's id, or "" for a new one named newEnvironment.
  environmentId: string;
  newEnvironment: string;
}

export function defaultPort(engine: FormEngine): number {
  return engine === "postgresql" ? 5432 : engine === "sqlite" ? 0 : 3306;
}

export function defaultUser(engine: FormEngine): string {
  return engine === "postgresql" ? "postgres" : engine === "sqlite" ? "" : "root";
}

export function emptyForm(engine: FormEngine, tree: ConnectionTree | null): ConnectionFormFields {
  const workspace = tree?.workspaces?.[0];
  const environment = workspace?.environments?.[0];
  return {
    engine,
    customName: "",
    host: engine === "sqlite" ? "" : "127.0.0.1",
    port: engine === "sqlite" ? "" : String(defaultPort(engine)),
    database: "",
    username: defaultUser(engine),
    password: "",
    sslMode: "prefer",
    connectTimeout: String(DEFAULT_CONNECT_TIMEOUT),
    path: "",
    workspaceId: workspace?.id ?? "",
    newWorkspace: workspace ? "" : "Personal",
    color: workspace?.color && WORKSPACE_COLORS.includes(workspace.color) ? workspace.color : "blue",
    environmentId: environment?.id ?? "",
    newEnvironment: environment ? "" : "Development",
  };
}

// Switching engine keeps what was typed, but moves the port and user to the
// new engine's defaults while they still hold the old one's.
export function switchEngine(fields: ConnectionFormFields, engine: FormEngine): ConnectionFormFields {
  const next = { ...fields, engine };
  if (fields.port === "" || fields.port === String(defaultPort(fields.engine))) {
    next.port = engine === "sqlite" ? "" : String(defaultPort(engine));
  }
  if (fields.username === "" || fields.username === defaultUser(fields.engine)) next.username = defaultUser(engine);
  if (engine !== "sqlite" && next.host === "") next.host = "127.0.0.1";
  return next;
}

// The form for editing a saved profile: its placement and settings; the
// password stays blank (the stored one is kept).
export function formFromProfile(
  profile: ConnectionProfileSummary,
  workspaceId: string,
  workspaceColor: string,
  environmentId: string,
): ConnectionFormFields {
  const engine = (FORM_ENGINES.some((entry) => entry.engine === profile.engine) ? profile.engine : "postgresql") as FormEngine;
  return {
    engine,
    customName: profile.customName,
    host: engine === "sqlite" ? "" : profile.host,
    port: engine === "sqlite" ? "" : String(profile.port || defaultPort(engine)),
    database: engine === "sqlite" ? "" : profile.database,
    username: profile.username,
    password: "",
    sslMode: profile.sslMode || "prefer",
    connectTimeout: String(profile.connectTimeoutSeconds || DEFAULT_CONNECT_TIMEOUT),
    path: engine === "sqlite" ? profile.database : "",
    workspaceId,
    newWorkspace: "",
    color: WORKSPACE_COLORS.includes(workspaceColor) ? workspaceColor : "blue",
    environmentId,
    newEnvironment: "",
  };
}

export type FormProblem = { field: keyof ConnectionFormFields; message: string };

// What must be filled in before the form can test or save; the back end
// checks the rest and its answer is shown as it comes.
export function formProblems(fields: ConnectionFormFields, saving: boolean): FormProblem[] {
  const problems: FormProblem[] = [];
  if (fields.engine === "sqlite") {
    if (fields.path.trim() === "") problems.push({ field: "path", message: "Choose the database file." });
  } else {
    if (fields.host.trim() === "") problems.push({ field: "host", message: "Enter the server's host." });
    const port = Number(fields.port);
    if (!/^\d+$/.test(fields.port.trim()) || port < 1 || port > 65535) {
      problems.push({ field: "port", message: "The port is a number from 1 to 65535." });
    }
    const timeout = Number(fields.connectTimeout);
    if (!/^\d+$/.test(fields.connectTimeout.trim()) || timeout < 1 || timeout > 255) {
      problems.push({ field: "connectTimeout", message: "The time-out is 1 to 255 seconds." });
    }
  }
  if (saving) {
    if (fields.customName.trim() === "") problems.push({ field: "customName", message: "Give the connection a name." });
    if (fields.workspaceId === "" && fields.newWorkspace.trim() === "") {
      problems.push({ field: "newWorkspace", message: "Name the new workspace." });
    }
    // A new workspace has no environments yet: its environment is new too.
    if ((fields.workspaceId === "" || fields.environmentId === "") && fields.newEnvironment.trim() === "") {
      problems.push({ field: "newEnvironment", message: "Name the new environment." });
    }
  }
  return problems;
}

export function serverRequest(fields: ConnectionFormFields): ServerConnectionRequest {
  const request: ServerConnectionRequest = {
    host: fields.host.trim(),
    port: Number(fields.port),
    database: fields.database.trim(),
    username: fields.username.trim(),
    sslMode: fields.sslMode,
    connectTimeoutSeconds: Number(fields.connectTimeout),
  };
  if (fields.password !== "") request.password = fields.password;
  return request;
}

export function sqliteRequest(fields: ConnectionFormFields): SqliteConnectionRequest {
  return { path: fields.path.trim() };
}

export function placement(fields: ConnectionFormFields): { workspace: WorkspaceChoice; environment: EnvironmentChoice } {
  const workspace: WorkspaceChoice = fields.workspaceId
    ? { id: fields.workspaceId, color: fields.color }
    : { newName: fields.newWorkspace.trim(), color: fields.color };
  // A new workspace has no environments yet: its environment is new too.
  const environment: EnvironmentChoice =
    fields.workspaceId && fields.environmentId ? { id: fields.environmentId } : { newName: fields.newEnvironment.trim() };
  return { workspace, environment };
}

export function saveRequest(
  fields: ConnectionFormFields,
  profileId: string | null,
): SaveProfileRequest<ServerConnectionRequest | SqliteConnectionRequest> {
  const request: SaveProfileRequest<ServerConnectionRequest | SqliteConnectionRequest> = {
    ...placement(fields),
    customName: fields.customName.trim(),
    connection: fields.engine === "sqlite" ? sqliteRequest(fields) : serverRequest(fields),
  };
  // A new profile takes the back end's default lock.
  if (profileId) request.profileId = profileId;
  return request;
}

// Whether an edit changed only the name and placement (then the profile's
// details are updated and its connection is left alone).
export function onlyDetailsChanged(before: ConnectionFormFields, after: ConnectionFormFields): boolean {
  const connectionKeys: (keyof ConnectionFormFields)[] = [
    "engine",
    "host",
    "port",
    "database",
    "username",
    "password",
    "sslMode",
    "connectTimeout",
    "path",
  ];
  return connectionKeys.every((key) => before[key] === after[key]);
}

// The command names of an engine's form actions.
export function formCommands(engine: FormEngine) {
  switch (engine) {
    case "postgresql":
      return { test: "test_postgres_connection", save: "save_postgres_profile", list: "list_postgres_databases" } as const;
    case "mariadb":
      return { test: "test_mariadb_connection", save: "save_mariadb_profile", list: "list_mariadb_databases" } as const;
    case "mysql":
      return { test: "test_mysql_connection", save: "save_mysql_profile", list: "list_mysql_databases" } as const;
    case "sqlite":
      return { test: "test_sqlite_connection", save: "save_sqlite_profile", list: null } as const;
  }
}

// A connection URL (postgres://, postgresql://, mysql://, mariadb://) as form
// fields; null for anything else. The password in it, if any, goes into the
// password field only.
export function fieldsFromUrl(text: string): Partial<ConnectionFormFields> | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  const scheme = url.protocol.replace(/:$/, "").toLowerCase();
  const engine: FormEngine | null =
    scheme === "postgres" || scheme === "postgresql"
      ? "postgresql"
      : scheme === "mysql"
        ? "mysql"
        : scheme === "mariadb"
          ? "mariadb"
          : null;
  if (!engine || url.hostname === "") return null;
  const decode = (value: string) => {
    try {
      return decodeURIComponent(value);
    } catch {
      return value;
    }
  };
  const host = url.hostname.startsWith("[") ? url.hostname.slice(1, -1) : url.hostname;
  const fields: Partial<ConnectionFormFields> = {
    engine,
    host,
    port: url.port || String(defaultPort(engine)),
    database: decode(url.pathname.replace(/^\//, "")),
    username: decode(url.username) || defaultUser(engine),
    password: decode(url.password),
  };
  const ssl = url.searchParams.get("sslmode");
  if (ssl && SSL_MODES.includes(ssl)) fields.sslMode = ssl;
  return fields;
}

// The test's report: what was reached, and how the connection is secured.
export function verificationLines(summary: ConnectionSummary): string[] {
  const lines = [
    `Connected to ${summary.displayLabel}${summary.serverVersion ? ` (${summary.serverVersion})` : ""} in ${summary.elapsedMs} ms.`,
  ];
  const v = summary.verification;
  if (!v) return lines;
  lines.push(
    v.encrypted === null || v.encrypted === undefined
      ? "Encryption: not reported by the server"
      : v.encrypted
        ? `Encryption: yes${v.protocol ? ` (${v.protocol})` : ""}`
        : "Encryption: no",
  );
  const certificate =
    v.certificate === "full"
      ? "checked (chain and host name)"
      : v.certificate === "ca"
        ? "chain checked, host name not checked"
        : "not checked";
  lines.push(`Server certificate: ${certificate}${v.caFile ? ` against ${v.caFile}` : ""}`);
  if (v.clientCertificate) lines.push("Client certificate: sent");
  if (v.sshHops > 0) lines.push(`SSH tunnel: ${v.sshHops} ${v.sshHops === 1 ? "hop" : "hops"}`);
  if (v.passwordSource) lines.push(`Password from: ${v.passwordSource}`);
  return lines;
}

// Where a profile lies in the tree, or null.
export function locateProfile(tree: ConnectionTree, profileId: string) {
  for (const workspace of tree.workspaces ?? []) {
    for (const environment of workspace.environments ?? []) {
      for (const profile of environment.connections ?? []) {
        if (profile.id === profileId) return { workspace, environment, profile };
      }
    }
  }
  return null;
}
