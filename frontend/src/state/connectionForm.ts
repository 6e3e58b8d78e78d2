// The connection form's logic: its fields, the requests the back end's test,
// list and save commands take (TLS files and SQL Server options included),
// the checks the back end would refuse anyway, the field a back-end error
// belongs to, a pasted connection URL, and the lines of a test's
// verification report.
import type {
  ConnectionProfileSummary,
  ConnectionSecurityRequest,
  ConnectionSummary,
  ConnectionTree,
  EnvironmentChoice,
  SaveProfileRequest,
  ServerConnectionRequest,
  SqliteConnectionRequest,
  WorkspaceChoice,
} from "../bridge/commands";

export type FormEngine = "postgresql" | "mariadb" | "mysql" | "sqlserver" | "sqlite" | "duckdb";

export const FORM_ENGINES: { engine: FormEngine; label: string }[] = [
  { engine: "postgresql", label: "PostgreSQL" },
  { engine: "mariadb", label: "MariaDB" },
  { engine: "mysql", label: "MySQL" },
  { engine: "sqlserver", label: "SQL Server" },
  { engine: "sqlite", label: "SQLite" },
  { engine: "duckdb", label: "DuckDB" },
];

// Engines whose connection is a local file rather than a server.
export function isFileEngine(engine: FormEngine): boolean {
  return engine === "sqlite" || engine === "duckdb";
}

// The workspace palette the store accepts.
export const WORKSPACE_COLORS = ["blue", "cyan", "indigo", "violet", "rose", "red", "amber", "emerald", "slate"];

export const DEFAULT_CONNECT_TIMEOUT = 10;

export const SSL_MODES = ["prefer", "disable", "require", "verify-ca", "verify-full"];
// SQL Server has "strict" (TDS 8: TLS before the login) where the others
// have "verify-ca".
export const SQLSERVER_SSL_MODES = ["prefer", "disable", "require", "verify-full", "strict"];

export function sslModesOf(engine: FormEngine): string[] {
  return engine === "sqlserver" ? SQLSERVER_SSL_MODES : SSL_MODES;
}

// The connectors' own bounds of connectTimeoutSeconds.
export const MAX_CONNECT_TIMEOUT = 60;

export const SQLSERVER_AUTHENTICATIONS: { value: string; label: string }[] = [
  { value: "sql-login", label: "SQL Server login" },
  { value: "windows", label: "Windows" },
  { value: "entra-token", label: "Microsoft Entra access token" },
];

// Which TLS files an engine takes: PostgreSQL a CA and a client certificate
// as PEM with its key or as a PKCS#12 bundle; MySQL and MariaDB a CA and a
// PKCS#12 bundle only; SQL Server a CA only (it takes no client
// certificate).
export function tlsFilesOf(engine: FormEngine): { ca: boolean; clientCertificate: boolean; clientKey: boolean } {
  switch (engine) {
    case "postgresql":
      return { ca: true, clientCertificate: true, clientKey: true };
    case "mariadb":
    case "mysql":
      return { ca: true, clientCertificate: true, clientKey: false };
    case "sqlserver":
      return { ca: true, clientCertificate: false, clientKey: false };
    default:
      return { ca: false, clientCertificate: false, clientKey: false };
  }
}

// Settings of a saved profile the form does not show, sent back unchanged
// so that an edit keeps them.
export interface CarriedSettings {
  passwordSource?: string;
  passwordReference?: string;
  sshTunnel?: unknown;
  cloudAuth?: unknown;
}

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
  // TLS files (paths as typed) and the password of a PKCS#12 bundle.
  caCertificatePath: string;
  clientCertificatePath: string;
  clientKeyPath: string;
  clientCertificatePassword: string;
  // SQL Server: the named instance and how to log in.
  instance: string;
  authentication: string;
  // An existing workspace's id, or "" for a new one named newWorkspace.
  workspaceId: string;
  newWorkspace: string;
  color: string;
  // An existing environment's id, or "" for a new one named newEnvironment.
  environmentId: string;
  newEnvironment: string;
  // A saved profile's stored client-certificate password (kept when the
  // field stays blank and the certificate path is unchanged).
  clientCertificatePasswordStored?: boolean;
  carried?: CarriedSettings;
  // A new profile's write lock (a locked profile runs read-only SQL only);
  // an edit leaves the stored lock alone.
  locked?: boolean;
}

export function defaultPort(engine: FormEngine): number {
  switch (engine) {
    case "postgresql":
      return 5432;
    case "sqlserver":
      return 1433;
    case "mariadb":
    case "mysql":
      return 3306;
    default:
      return 0;
  }
}

export function defaultUser(engine: FormEngine): string {
  switch (engine) {
    case "postgresql":
      return "postgres";
    case "sqlserver":
      return "sa";
    case "mariadb":
    case "mysql":
      return "root";
    default:
      return "";
  }
}

function emptyOptions() {
  return {
    caCertificatePath: "",
    clientCertificatePath: "",
    clientKeyPath: "",
    clientCertificatePassword: "",
    instance: "",
    authentication: "sql-login",
  };
}

export function emptyForm(engine: FormEngine, tree: ConnectionTree | null): ConnectionFormFields {
  const workspace = tree?.workspaces?.[0];
  const environment = workspace?.environments?.[0];
  const file = isFileEngine(engine);
  return {
    engine,
    customName: "",
    host: file ? "" : "127.0.0.1",
    port: file ? "" : String(defaultPort(engine)),
    database: "",
    username: defaultUser(engine),
    password: "",
    sslMode: "prefer",
    connectTimeout: String(DEFAULT_CONNECT_TIMEOUT),
    path: "",
    ...emptyOptions(),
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
    next.port = isFileEngine(engine) ? "" : String(defaultPort(engine));
  }
  if (fields.username === "" || fields.username === defaultUser(fields.engine)) next.username = defaultUser(engine);
  if (!isFileEngine(engine) && next.host === "") next.host = "127.0.0.1";
  // "verify-ca" and "strict" belong to one side only.
  if (!sslModesOf(engine).includes(next.sslMode)) next.sslMode = "prefer";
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
  const file = isFileEngine(engine);
  const security = profile.security ?? null;
  const carried: CarriedSettings = {};
  if (security?.passwordSource) carried.passwordSource = security.passwordSource;
  if (security?.passwordReference) carried.passwordReference = security.passwordReference;
  if (profile.sshTunnel) carried.sshTunnel = profile.sshTunnel;
  if (profile.cloudAuth) carried.cloudAuth = profile.cloudAuth;
  return {
    engine,
    customName: profile.customName,
    host: file ? "" : profile.host,
    port: file ? "" : String(profile.port || defaultPort(engine)),
    database: file ? "" : profile.database,
    username: profile.username,
    password: "",
    sslMode: profile.sslMode || "prefer",
    connectTimeout: String(profile.connectTimeoutSeconds || DEFAULT_CONNECT_TIMEOUT),
    path: file ? profile.database : "",
    caCertificatePath: security?.caCertificatePath ?? "",
    clientCertificatePath: security?.clientCertificatePath ?? "",
    clientKeyPath: security?.clientKeyPath ?? "",
    clientCertificatePassword: "",
    clientCertificatePasswordStored: security?.clientCertificatePasswordStored === true,
    instance: profile.sqlserver?.instance ?? "",
    authentication: profile.sqlserver?.authentication || "sql-login",
    workspaceId,
    newWorkspace: "",
    color: WORKSPACE_COLORS.includes(workspaceColor) ? workspaceColor : "blue",
    environmentId,
    newEnvironment: "",
    carried,
  };
}

export type FormField = Exclude<keyof ConnectionFormFields, "carried" | "clientCertificatePasswordStored">;
export type FormProblem = { field: FormField; message: string };

// A named instance as the store accepts it: up to 16 ASCII letters, digits,
// "#", "$" or "_" (blank: the default instance).
export function validInstance(instance: string): boolean {
  return /^[A-Za-z0-9#$_]{0,16}$/.test(instance.trim());
}

// What must be right before the form can test, list or save: the checks the
// back end would refuse with its plain "The connection settings are
// invalid.", put on the field they concern. The back end checks the rest
// (the TLS files among it) and its answer is shown as it comes.
export function formProblems(fields: ConnectionFormFields, saving: boolean, listing = false): FormProblem[] {
  const problems: FormProblem[] = [];
  if (isFileEngine(fields.engine)) {
    if (fields.path.trim() === "") problems.push({ field: "path", message: "Choose the database file." });
  } else {
    if (fields.host.trim() === "") problems.push({ field: "host", message: "Enter the server's host." });
    const port = Number(fields.port);
    if (!/^\d+$/.test(fields.port.trim()) || port < 1 || port > 65535) {
      problems.push({ field: "port", message: "The port is a number from 1 to 65535." });
    }
    if (fields.engine !== "sqlserver") {
      if (fields.username.trim() === "") problems.push({ field: "username", message: "Enter the user name." });
      // A database list connects without one; a test and a save need it.
      if (!listing && fields.database.trim() === "") {
        problems.push({ field: "database", message: "Enter the database (List databases shows the server's)." });
      }
    }
    if (!sslModesOf(fields.engine).includes(fields.sslMode)) {
      problems.push({ field: "sslMode", message: "Choose a TLS mode." });
    }
    const timeout = Number(fields.connectTimeout);
    if (!/^\d+$/.test(fields.connectTimeout.trim()) || timeout < 1 || timeout > MAX_CONNECT_TIMEOUT) {
      problems.push({ field: "connectTimeout", message: `The time-out is 1 to ${MAX_CONNECT_TIMEOUT} seconds.` });
    }
    if (fields.engine === "sqlserver") {
      if (!validInstance(fields.instance)) {
        problems.push({
          field: "instance",
          message: "An instance name is up to 16 letters, digits, #, $ or _.",
        });
      }
      if (!SQLSERVER_AUTHENTICATIONS.some((entry) => entry.value === fields.authentication)) {
        problems.push({ field: "authentication", message: "Choose how to log in." });
      }
    }
  }
  if (listing) return problems;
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

// The security options: the TLS files the engine takes (none under
// "disable", where nothing is read) and the carried password source; absent
// when there is nothing to say.
export function securityRequest(fields: ConnectionFormFields): ConnectionSecurityRequest | undefined {
  const files = fields.sslMode === "disable" ? { ca: false, clientCertificate: false, clientKey: false } : tlsFilesOf(fields.engine);
  const security: ConnectionSecurityRequest = {};
  if (files.ca && fields.caCertificatePath.trim() !== "") security.caCertificatePath = fields.caCertificatePath.trim();
  if (files.clientCertificate && fields.clientCertificatePath.trim() !== "") {
    security.clientCertificatePath = fields.clientCertificatePath.trim();
    if (files.clientKey && fields.clientKeyPath.trim() !== "") security.clientKeyPath = fields.clientKeyPath.trim();
    // Used as typed: a password is never trimmed.
    if (fields.clientCertificatePassword !== "") security.clientCertificatePassword = fields.clientCertificatePassword;
  }
  if (fields.carried?.passwordSource) security.passwordSource = fields.carried.passwordSource;
  if (fields.carried?.passwordReference) security.passwordReference = fields.carried.passwordReference;
  return Object.keys(security).length > 0 ? security : undefined;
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
  const security = securityRequest(fields);
  if (security) request.security = security;
  if (fields.engine === "sqlserver") {
    request.sqlserver = { instance: fields.instance.trim(), authentication: fields.authentication };
  }
  if (fields.carried?.sshTunnel) request.sshTunnel = fields.carried.sshTunnel;
  if (fields.carried?.cloudAuth) request.cloudAuth = fields.carried.cloudAuth;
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
    connection: isFileEngine(fields.engine) ? sqliteRequest(fields) : serverRequest(fields),
  };
  // A new profile is locked unless the user unticked the lock; an edit
  // sends none (the stored lock stays, and the menu changes it).
  if (profileId) request.profileId = profileId;
  else request.locked = fields.locked ?? true;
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
    "caCertificatePath",
    "clientCertificatePath",
    "clientKeyPath",
    "clientCertificatePassword",
    "instance",
    "authentication",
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
    case "sqlserver":
      return { test: "test_sqlserver_connection", save: "save_sqlserver_profile", list: "list_sqlserver_databases" } as const;
    case "sqlite":
      return { test: "test_sqlite_connection", save: "save_sqlite_profile", list: null } as const;
    case "duckdb":
      return { test: "test_duckdb_connection", save: "save_duckdb_profile", list: null } as const;
  }
}

// The back end's TLS file messages begin with these words; each belongs to
// the field that names the file.
const FIELD_MESSAGES: { start: string; field: FormField }[] = [
  { start: "Orvane could not read the CA certificate file ", field: "caCertificatePath" },
  { start: "The CA certificate file ", field: "caCertificatePath" },
  { start: "Orvane could not read the client certificate ", field: "clientCertificatePath" },
  { start: "Orvane could not read the client key ", field: "clientKeyPath" },
  { start: "The client key ", field: "clientKeyPath" },
  { start: "Orvane could not use the client certificate and key together", field: "clientCertificatePath" },
  { start: "Orvane could not use the client certificate ", field: "clientKeyPath" },
  { start: "Orvane could not open the client certificate bundle", field: "clientCertificatePath" },
  { start: "MySQL and MariaDB connections take the client certificate as a PKCS#12 bundle", field: "clientCertificatePath" },
];

// The field a back-end error is about, when the form shows that field; null
// for errors of the connection as a whole.
export function fieldOfError(message: string, engine: FormEngine): FormField | null {
  const files = tlsFilesOf(engine);
  // "The client certificate ... needs its private key": the key field where
  // there is one, else the certificate (MySQL and MariaDB want a bundle).
  if (message.startsWith("The client certificate ") && message.includes(" needs its private key")) {
    return files.clientKey ? "clientKeyPath" : files.clientCertificate ? "clientCertificatePath" : null;
  }
  const found = FIELD_MESSAGES.find((entry) => message.startsWith(entry.start));
  if (!found) return null;
  const shown =
    found.field === "caCertificatePath" ? files.ca : found.field === "clientKeyPath" ? files.clientKey : files.clientCertificate;
  if (shown) return found.field;
  return found.field === "clientKeyPath" && files.clientCertificate ? "clientCertificatePath" : null;
}

// A connection URL (postgres://, postgresql://, mysql://, mariadb://,
// sqlserver://, mssql://) as form fields; null for anything else. The password in it, if any, goes into the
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
          : scheme === "sqlserver" || scheme === "mssql"
            ? "sqlserver"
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
