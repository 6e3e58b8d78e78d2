// The connection form, for a new profile or a saved one: engine, server or
// file, TLS files, SQL Server's instance and log-in, placement in the tree;
// Test shows the back end's report or error, Save stores the profile
// (guiding through secure storage when the store asks for it). An error about
// one file is shown on that file's field. Every text from the back end is
// shown as text.
import { useEffect, useRef, useState } from "react";
import "./ConnectionOptions.css";
import {
  call,
  errorText,
  type ConnectionSummary,
  type ConnectionTree,
  type LocalDatabaseServer,
  type SavedProfileResult,
  type ServerConnectionRequest,
  type SqliteConnectionRequest,
} from "../../bridge/commands";
import { errorCode } from "../../state/connectionStore";
import {
  FORM_ENGINES,
  SQLSERVER_AUTHENTICATIONS,
  WORKSPACE_COLORS,
  fieldOfError,
  fieldsFromUrl,
  formCommands,
  formProblems,
  isFileEngine,
  onlyDetailsChanged,
  placement,
  saveRequest,
  serverRequest,
  sqliteRequest,
  sslModesOf,
  switchEngine,
  tlsFilesOf,
  verificationLines,
  type ConnectionFormFields,
  type FormEngine,
  type FormField,
} from "../../state/connectionForm";

type Outcome =
  | { state: "idle" }
  | { state: "working"; what: string }
  | { state: "tested"; lines: string[] }
  | { state: "failed"; message: string }
  | { state: "needs-secure-storage"; message: string }
  | { state: "no-secret-service"; message: string };

export interface ConnectionFormProps {
  tree: ConnectionTree | null;
  initial: ConnectionFormFields;
  // The profile being edited; null for a new one.
  profileId: string | null;
  onSaved: (result: SavedProfileResult, tree: ConnectionTree | null) => void;
  onClose: () => void;
}

async function testConnection(fields: ConnectionFormFields): Promise<ConnectionSummary> {
  const names = formCommands(fields.engine);
  if (isFileEngine(fields.engine)) return call(names.test as "test_sqlite_connection", { request: sqliteRequest(fields) });
  return call(names.test as "test_postgres_connection", { request: serverRequest(fields) });
}

async function saveProfile(fields: ConnectionFormFields, profileId: string | null, initial: ConnectionFormFields) {
  if (profileId && onlyDetailsChanged(initial, fields)) {
    return call("update_connection_profile_details", {
      request: { profileId, customName: fields.customName.trim(), ...placement(fields) },
    });
  }
  const request = saveRequest(fields, profileId);
  if (isFileEngine(fields.engine)) {
    const name = formCommands(fields.engine).save as "save_sqlite_profile";
    return call(name, { request: request as typeof request & { connection: SqliteConnectionRequest } });
  }
  const name = formCommands(fields.engine).save as "save_postgres_profile";
  return call(name, { request: request as typeof request & { connection: ServerConnectionRequest } });
}

export function ConnectionForm({ tree, initial, profileId, onSaved, onClose }: ConnectionFormProps) {
  const [fields, setFields] = useState<ConnectionFormFields>(initial);
  const [outcome, setOutcome] = useState<Outcome>({ state: "idle" });
  const [databases, setDatabases] = useState<string[] | null>(null);
  const [lookup, setLookup] = useState<string | null>(null);
  const [servers, setServers] = useState<LocalDatabaseServer[] | null>(null);
  const [showProblems, setShowProblems] = useState(false);
  const [listProblems, setListProblems] = useState(false);
  // A back-end error about one field (a TLS file), shown on that field.
  const [fieldError, setFieldError] = useState<{ field: FormField; message: string } | null>(null);
  const formElement = useRef<HTMLFormElement>(null);
  const first = useRef<HTMLSelectElement>(null);
  const alive = useRef(true);

  const outcomeBox = useRef<HTMLDivElement>(null);

  useEffect(() => {
    alive.current = true;
    first.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);

  // The answer of Test or Save is shown where the eye is: scrolled into view.
  useEffect(() => {
    if (outcome.state !== "idle") outcomeBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [outcome]);

  // The fields as they are now, for answers that arrive after an edit.
  const current = useRef(fields);
  current.current = fields;

  const update = (patch: Partial<ConnectionFormFields>) => {
    setFields((previous) => ({ ...previous, ...patch }));
    setFieldError((previous) => (previous && previous.field in patch ? null : previous));
  };
  const working = outcome.state === "working";
  const problems = formProblems(fields, true);
  const listingProblems = formProblems(fields, false, true);
  const problemOf = (field: FormField) =>
    (showProblems ? problems : listProblems ? listingProblems : []).find((problem) => problem.field === field)?.message ??
    (fieldError?.field === field ? fieldError.message : undefined);
  const workspace = tree?.workspaces.find((entry) => entry.id === fields.workspaceId) ?? null;
  const server = !isFileEngine(fields.engine);
  const tlsFiles = fields.sslMode === "disable" ? null : tlsFilesOf(fields.engine);

  const settle = (next: Outcome) => {
    if (alive.current) setOutcome(next);
  };

  // A failure of Test or Save: on the field it names (unless that field was
  // changed while the answer was on its way), or below the form.
  const failed = (error: unknown, sent: ConnectionFormFields) => {
    const message = errorText(error);
    const field = fieldOfError(message, sent.engine);
    if (!alive.current) return;
    if (field && current.current.engine === sent.engine && current.current[field] === sent[field]) {
      setFieldError({ field, message });
      setOutcome({ state: "idle" });
      // The field is in view and focused, so the message is read out with it.
      setTimeout(() => {
        const input = formElement.current?.querySelector<HTMLElement>(`[name="${field}"]`);
        input?.scrollIntoView?.({ block: "nearest" });
        input?.focus();
      }, 0);
    } else {
      setOutcome({ state: "failed", message });
    }
  };

  const runTest = async () => {
    if (formProblems(fields, false).length > 0) {
      setShowProblems(true);
      return;
    }
    setFieldError(null);
    setOutcome({ state: "working", what: "Testing the connection…" });
    try {
      settle({ state: "tested", lines: verificationLines(await testConnection(fields)) });
    } catch (error) {
      failed(error, fields);
    }
  };

  const runSave = async () => {
    if (problems.length > 0) {
      setShowProblems(true);
      return;
    }
    setFieldError(null);
    setOutcome({ state: "working", what: "Saving the connection…" });
    try {
      const result = await saveProfile(fields, profileId, initial);
      let listed: ConnectionTree | null = null;
      try {
        listed = await call("list_connection_tree");
      } catch {
        listed = null;
      }
      if (!alive.current) return;
      onSaved(result, listed);
    } catch (error) {
      if (errorCode(error) === "secure_storage_required") {
        settle({ state: "needs-secure-storage", message: errorText(error) });
      } else {
        failed(error, fields);
      }
    }
  };

  const activateAndSave = async () => {
    setOutcome({ state: "working", what: "Activating secure storage…" });
    try {
      const status = await call("activate_secure_storage");
      if (status !== "secured") {
        settle({ state: "no-secret-service", message: `Secure storage is ${status}.` });
        return;
      }
    } catch (error) {
      settle({ state: "no-secret-service", message: errorText(error) });
      return;
    }
    await runSave();
  };

  const listDatabases = async () => {
    if (!server) return;
    if (listingProblems.length > 0) {
      setListProblems(true);
      return;
    }
    setLookup("Listing databases…");
    try {
      const name = formCommands(fields.engine).list as "list_postgres_databases";
      const names = await call(name, { request: serverRequest(fields) });
      if (!alive.current) return;
      setDatabases(names);
      setLookup(names.length === 0 ? "The server lists no databases." : null);
    } catch (error) {
      if (alive.current) setLookup(errorText(error));
    }
  };

  const findLocalServers = async () => {
    setLookup("Looking for database servers on this machine…");
    try {
      const found = await call("probe_local_database_servers", { skipPorts: [] });
      if (!alive.current) return;
      setServers(found);
      setLookup(found.length === 0 ? "No database server answers on this machine's usual ports." : null);
    } catch (error) {
      if (alive.current) setLookup(errorText(error));
    }
  };

  const pasteUrl = async () => {
    try {
      const text = await call("read_clipboard_connection_url");
      if (!alive.current) return;
      const parsed = text ? fieldsFromUrl(text) : null;
      if (!parsed) {
        setLookup("The clipboard holds no connection URL.");
        return;
      }
      setFields((previous) => ({ ...previous, ...parsed }));
      setLookup(null);
    } catch (error) {
      if (alive.current) setLookup(errorText(error));
    }
  };

  const pickFile = async () => {
    try {
      const path = await call(fields.engine === "duckdb" ? "pick_duckdb_file" : "pick_sqlite_database");
      if (alive.current && path) update({ path });
    } catch (error) {
      if (alive.current) setLookup(errorText(error));
    }
  };

  const field = (key: FormField, label: string, input: JSX.Element) => (
    <label className="orvane-form__field" key={key}>
      <span>{label}</span>
      {input}
      {problemOf(key) && (
        <span className="orvane-form__problem" role={fieldError?.field === key ? "alert" : undefined} data-field-error={key}>
          {problemOf(key)}
        </span>
      )}
    </label>
  );

  const text = (key: FormField, extra: Record<string, unknown> = {}) => (
    <input
      name={key}
      value={String(fields[key])}
      onChange={(event) => update({ [key]: event.target.value } as Partial<ConnectionFormFields>)}
      aria-invalid={problemOf(key) ? true : undefined}
      {...extra}
    />
  );

  return (
    <div className="orvane-overlay" onKeyDown={(event) => event.key === "Escape" && !working && onClose()}>
      <form
        ref={formElement}
        className="orvane-form"
        role="dialog"
        aria-modal="true"
        aria-label={profileId ? "Edit connection" : "New connection"}
        onSubmit={(event) => {
          event.preventDefault();
          void runSave();
        }}
      >
        <header className="orvane-pane-header">
          <span>{profileId ? "Edit connection" : "New connection"}</span>
          <button type="button" className="orvane-icon-button" onClick={onClose} title="Close (Escape)" disabled={working}>
            ✕
          </button>
        </header>
        <div className="orvane-form__body">
          {field(
            "engine",
            "Engine",
            <select
              ref={first}
              name="engine"
              value={fields.engine}
              disabled={profileId !== null}
              onChange={(event) => {
                setFields((previous) => switchEngine(previous, event.target.value as FormEngine));
                setFieldError(null);
              }}
            >
              {FORM_ENGINES.map((entry) => (
                <option key={entry.engine} value={entry.engine}>
                  {entry.label}
                </option>
              ))}
            </select>,
          )}
          {field("customName", "Name", text("customName", { placeholder: "My database" }))}
          {server ? (
            <>
              <div className="orvane-form__row">
                {field("host", "Host", text("host"))}
                {field("port", "Port", text("port", { inputMode: "numeric", className: "orvane-form__port" }))}
              </div>
              {field("username", "User", text("username", { autoComplete: "off" }))}
              {fields.engine === "sqlserver" && (
                <div className="orvane-form__row">
                  {field(
                    "authentication",
                    "Log in with",
                    <select
                      name="authentication"
                      value={fields.authentication}
                      onChange={(event) => update({ authentication: event.target.value })}
                    >
                      {SQLSERVER_AUTHENTICATIONS.map((entry) => (
                        <option key={entry.value} value={entry.value}>
                          {entry.label}
                        </option>
                      ))}
                    </select>,
                  )}
                  {field("instance", "Instance", text("instance", { placeholder: "default", autoComplete: "off" }))}
                </div>
              )}
              {field(
                "password",
                fields.engine === "sqlserver" && fields.authentication === "entra-token" ? "Access token" : "Password",
                text("password", {
                  type: "password",
                  autoComplete: "new-password",
                  placeholder: profileId ? "unchanged" : "",
                }),
              )}
              <div className="orvane-form__row">
                {field("database", "Database", text("database", { list: "orvane-form-databases" }))}
                <button type="button" onClick={listDatabases} disabled={working}>
                  List databases
                </button>
              </div>
              <datalist id="orvane-form-databases">
                {(databases ?? []).map((name) => (
                  <option key={name} value={name} />
                ))}
              </datalist>
              {databases && databases.length > 0 && (
                <div className="orvane-form__choices" aria-label="Databases on the server">
                  {databases.map((name) => (
                    <button type="button" key={name} onClick={() => update({ database: name })}>
                      {name}
                    </button>
                  ))}
                </div>
              )}
              {field(
                "connectTimeout",
                "Time-out (s)",
                text("connectTimeout", { inputMode: "numeric", className: "orvane-form__port" }),
              )}
              <fieldset className="orvane-form__tls" aria-label="TLS">
                <legend>TLS</legend>
                {field(
                  "sslMode",
                  "Mode",
                  <select name="sslMode" value={fields.sslMode} onChange={(event) => update({ sslMode: event.target.value })}>
                    {sslModesOf(fields.engine).map((mode) => (
                      <option key={mode} value={mode}>
                        {mode}
                      </option>
                    ))}
                  </select>,
                )}
                {tlsFiles?.ca &&
                  field(
                    "caCertificatePath",
                    "CA certificate file",
                    text("caCertificatePath", { placeholder: "system roots", autoComplete: "off", spellCheck: false }),
                  )}
                {tlsFiles?.clientCertificate &&
                  field(
                    "clientCertificatePath",
                    tlsFiles.clientKey ? "Client certificate (PEM, or .p12/.pfx bundle)" : "Client certificate (.p12/.pfx bundle)",
                    text("clientCertificatePath", { placeholder: "none", autoComplete: "off", spellCheck: false }),
                  )}
                {tlsFiles?.clientKey &&
                  fields.clientCertificatePath.trim() !== "" &&
                  field(
                    "clientKeyPath",
                    "Client key (PKCS#8 PEM; not for a bundle)",
                    text("clientKeyPath", { autoComplete: "off", spellCheck: false }),
                  )}
                {tlsFiles?.clientCertificate &&
                  fields.clientCertificatePath.trim() !== "" &&
                  field(
                    "clientCertificatePassword",
                    "Bundle password",
                    text("clientCertificatePassword", {
                      type: "password",
                      autoComplete: "new-password",
                      placeholder: fields.clientCertificatePasswordStored ? "unchanged" : "none",
                    }),
                  )}
                {fields.sslMode === "verify-ca" && fields.caCertificatePath.trim() === "" && (
                  <p className="orvane-form__hint">
                    Without a CA file the server's host name is checked too.
                  </p>
                )}
              </fieldset>
              <div className="orvane-form__row">
                <button type="button" onClick={findLocalServers} disabled={working}>
                  Find local servers
                </button>
                <button type="button" onClick={pasteUrl} disabled={working}>
                  Paste connection URL
                </button>
              </div>
              {servers && servers.length > 0 && (
                <div className="orvane-form__choices" aria-label="Servers on this machine">
                  {servers.map((found) => (
                    <button
                      type="button"
                      key={`${found.engine}:${found.port}`}
                      onClick={() =>
                        setFields((previous) => ({
                          ...switchEngine(previous, found.engine as FormEngine),
                          host: "127.0.0.1",
                          port: String(found.port),
                        }))
                      }
                    >
                      {found.engine} on port {found.port}
                    </button>
                  ))}
                </div>
              )}
            </>
          ) : (
            <div className="orvane-form__row">
              {field(
                "path",
                "Database file",
                text("path", { placeholder: fields.engine === "duckdb" ? "/path/to/database.duckdb" : "/path/to/database.sqlite" }),
              )}
              <button type="button" onClick={pickFile} disabled={working}>
                Choose…
              </button>
            </div>
          )}
          {lookup && (
            <p className="orvane-form__note" role="status">
              {lookup}
            </p>
          )}
          <fieldset className="orvane-form__placement">
            <legend>Place in</legend>
            {field(
              "workspaceId",
              "Workspace",
              <select
                name="workspaceId"
                value={fields.workspaceId}
                onChange={(event) => {
                  const chosen = tree?.workspaces.find((entry) => entry.id === event.target.value);
                  update({
                    workspaceId: event.target.value,
                    environmentId: chosen?.environments[0]?.id ?? "",
                    color: chosen && WORKSPACE_COLORS.includes(chosen.color) ? chosen.color : fields.color,
                  });
                }}
              >
                {(tree?.workspaces ?? []).map((entry) => (
                  <option key={entry.id} value={entry.id}>
                    {entry.name}
                  </option>
                ))}
                <option value="">New workspace…</option>
              </select>,
            )}
            {fields.workspaceId === "" && field("newWorkspace", "New workspace", text("newWorkspace"))}
            {field(
              "color",
              "Colour",
              <select name="color" value={fields.color} onChange={(event) => update({ color: event.target.value })}>
                {WORKSPACE_COLORS.map((color) => (
                  <option key={color} value={color}>
                    {color}
                  </option>
                ))}
              </select>,
            )}
            {fields.workspaceId !== "" &&
              field(
                "environmentId",
                "Environment",
                <select
                  name="environmentId"
                  value={fields.environmentId}
                  onChange={(event) => update({ environmentId: event.target.value })}
                >
                  {(workspace?.environments ?? []).map((entry) => (
                    <option key={entry.id} value={entry.id}>
                      {entry.name}
                    </option>
                  ))}
                  <option value="">New environment…</option>
                </select>,
              )}
            {(fields.workspaceId === "" || fields.environmentId === "") &&
              field("newEnvironment", "New environment", text("newEnvironment"))}
          </fieldset>
          {profileId === null && (
            <label className="orvane-form__check">
              <input
                type="checkbox"
                name="locked"
                checked={fields.locked ?? true}
                onChange={(event) => update({ locked: event.target.checked })}
              />
              Locked: only read-only SQL runs and the data can't be edited (unlock it later from the connection's
              menu)
            </label>
          )}
          <div className="orvane-form__outcome" aria-live="polite" ref={outcomeBox}>
            {outcome.state === "working" && (
              <p className="orvane-form__note" role="status">
                <span className="orvane-spinner" aria-hidden="true" /> {outcome.what}
              </p>
            )}
            {outcome.state === "tested" && (
              <ul className="orvane-form__report" aria-label="Test report">
                {outcome.lines.map((line, index) => (
                  <li key={index}>{line}</li>
                ))}
              </ul>
            )}
            {outcome.state === "failed" && (
              <p className="orvane-form__error" role="alert">
                {outcome.message}
              </p>
            )}
            {outcome.state === "needs-secure-storage" && (
              <div className="orvane-form__guide" role="alert">
                <p>{outcome.message}</p>
                <p>
                  Orvane keeps saved connections encrypted, and keeps the key in your desktop's keychain (the Secret
                  Service). Activate secure storage once to save connections.
                </p>
                <button type="button" onClick={activateAndSave}>
                  Activate secure storage and save
                </button>
              </div>
            )}
            {outcome.state === "no-secret-service" && (
              <div className="orvane-form__guide" role="alert">
                <p className="orvane-form__error">{outcome.message}</p>
                <p>
                  This desktop has no Secret Service (keychain) that Orvane can use, so connections cannot be saved
                  yet. Start a keychain such as GNOME Keyring or KWallet, then save again. You can still test the
                  connection.
                </p>
              </div>
            )}
          </div>
        </div>
        <footer className="orvane-form__actions">
          <button type="button" onClick={runTest} disabled={working}>
            Test
          </button>
          <button type="submit" className="orvane-button--primary" disabled={working}>
            Save
          </button>
          <button type="button" onClick={onClose} disabled={working}>
            Cancel
          </button>
        </footer>
      </form>
    </div>
  );
}
