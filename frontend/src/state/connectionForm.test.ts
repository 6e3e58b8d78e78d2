// The connection form's options per engine: the TLS files and SQL Server
// options each engine's request carries, the checks the back end would
// refuse with no field named, the field a back-end TLS error lands on, and a
// saved profile's options read back into the form (and kept on an edit).
import { describe, expect, it } from "vitest";
import type { ConnectionProfileSummary } from "../bridge/commands";
import {
  emptyForm,
  fieldOfError,
  formFromProfile,
  formProblems,
  onlyDetailsChanged,
  saveRequest,
  serverRequest,
  switchEngine,
  type ConnectionFormFields,
  type FormEngine,
} from "./connectionForm";

function form(engine: FormEngine, patch: Partial<ConnectionFormFields> = {}): ConnectionFormFields {
  return { ...emptyForm(engine, null), customName: "x", database: "app", ...patch };
}

const files = {
  caCertificatePath: " ~/tls/ca.pem ",
  clientCertificatePath: " /tls/client.pem ",
  clientKeyPath: " /tls/client.key ",
  // Passwords are used as typed: the blanks belong to it.
  clientCertificatePassword: " pw ",
};

describe("connection request options", () => {
  it.each<[string, FormEngine, Partial<ConnectionFormFields>, Record<string, unknown> | undefined, unknown]>([
    [
      "PostgreSQL sends every TLS file trimmed, the bundle password as typed",
      "postgresql",
      { sslMode: "verify-full", ...files },
      {
        caCertificatePath: "~/tls/ca.pem",
        clientCertificatePath: "/tls/client.pem",
        clientKeyPath: "/tls/client.key",
        clientCertificatePassword: " pw ",
      },
      undefined,
    ],
    ["nothing is sent under disable, where no file is read", "postgresql", { sslMode: "disable", ...files }, undefined, undefined],
    [
      "a key and password without a certificate are not sent",
      "postgresql",
      { sslMode: "require", clientKeyPath: "/k.pem", clientCertificatePassword: "pw" },
      undefined,
      undefined,
    ],
    [
      "MariaDB takes a bundle, never a separate key",
      "mariadb",
      { sslMode: "verify-ca", ...files, clientCertificatePath: "/tls/client.p12" },
      { caCertificatePath: "~/tls/ca.pem", clientCertificatePath: "/tls/client.p12", clientCertificatePassword: " pw " },
      undefined,
    ],
    [
      "SQL Server takes a CA file only, and its instance and log-in",
      "sqlserver",
      { sslMode: "strict", ...files, instance: " SQLEXPRESS ", authentication: "windows" },
      { caCertificatePath: "~/tls/ca.pem" },
      { instance: "SQLEXPRESS", authentication: "windows" },
    ],
    [
      "SQL Server without options still names its log-in",
      "sqlserver",
      {},
      undefined,
      { instance: "", authentication: "sql-login" },
    ],
  ])("%s", (_, engine, patch, security, sqlserver) => {
    const request = serverRequest(form(engine, patch));
    expect(request.security).toEqual(security);
    expect(request.sqlserver).toEqual(sqlserver);
    expect("sshTunnel" in request || "cloudAuth" in request).toBe(false);
  });

  it("a DuckDB save carries the file only", () => {
    expect(saveRequest(form("duckdb", { path: " /data/a.duckdb ", ...files }), null).connection).toEqual({
      path: "/data/a.duckdb",
    });
  });
});

describe("connection form checks", () => {
  it.each<[string, FormEngine, Partial<ConnectionFormFields>, "test" | "list", string[]]>([
    ["a time-out past the connectors' 60 seconds", "postgresql", { connectTimeout: "61" }, "test", ["connectTimeout"]],
    ["a MariaDB test without a database or user", "mariadb", { database: " ", username: "" }, "test", ["username", "database"]],
    ["a database list, which needs no database", "mysql", { database: "" }, "list", []],
    ["a SQL Server login without user or database", "sqlserver", { database: "", username: "" }, "test", []],
    ["an instance with a hyphen", "sqlserver", { instance: "SQL-EXPRESS" }, "test", ["instance"]],
    ["an instance of 17 characters", "sqlserver", { instance: "A".repeat(17) }, "list", ["instance"]],
    ["an instance of 16 with # $ _ and blanks around", "sqlserver", { instance: " A#$_bcdefghijkl9 " }, "test", []],
    ["a PostgreSQL mode on SQL Server", "sqlserver", { sslMode: "verify-ca" }, "test", ["sslMode"]],
    ["SQL Server's strict on PostgreSQL", "postgresql", { sslMode: "strict" }, "test", ["sslMode"]],
    ["an unknown log-in", "sqlserver", { authentication: "Windows" }, "test", ["authentication"]],
    ["a DuckDB file not chosen", "duckdb", { path: " " }, "test", ["path"]],
  ])("flags %s", (_, engine, patch, purpose, flagged) => {
    expect(formProblems(form(engine, patch), false, purpose === "list").map((problem) => problem.field)).toEqual(flagged);
  });

  it("switching engine keeps a TLS mode only where it exists", () => {
    const pg = form("postgresql", { sslMode: "verify-ca" });
    expect(switchEngine(pg, "sqlserver")).toMatchObject({ port: "1433", username: "sa", sslMode: "prefer" });
    expect(switchEngine(form("sqlserver", { sslMode: "strict" }), "mariadb")).toMatchObject({ port: "3306", sslMode: "prefer" });
    expect(switchEngine(form("postgresql", { sslMode: "verify-full" }), "mysql").sslMode).toBe("verify-full");
    expect(switchEngine(pg, "duckdb")).toMatchObject({ host: "127.0.0.1", port: "" });
  });
});

describe("back-end errors on their field", () => {
  const needsKey =
    "The client certificate /tls/client.pem needs its private key. Choose the key file, or use a PKCS#12 (.p12) bundle that holds both.";
  it.each<[string, FormEngine, string | null]>([
    ["Orvane could not read the CA certificate file /nope/ca.pem: file not found.", "mariadb", "caCertificatePath"],
    [
      "The CA certificate file /tmp/x holds no certificate Orvane can read. Use a PEM file (-----BEGIN CERTIFICATE-----) or a DER certificate.",
      "sqlserver",
      "caCertificatePath",
    ],
    [needsKey, "postgresql", "clientKeyPath"],
    [needsKey, "mysql", "clientCertificatePath"],
    [needsKey, "sqlserver", null],
    ["Orvane could not read the client key /k: permission denied.", "postgresql", "clientKeyPath"],
    [
      "Orvane could not use the client certificate /c.pem with the key /k.pem. Check that the key belongs to the certificate.",
      "postgresql",
      "clientKeyPath",
    ],
    ["Orvane could not use the client certificate and key together. Check that the key belongs to the certificate.", "postgresql", "clientCertificatePath"],
    [
      "Orvane could not open the client certificate bundle /c.p12: the password is wrong, or it is not a PKCS#12 (.p12, .pfx) file.",
      "mariadb",
      "clientCertificatePath",
    ],
    [
      "MySQL and MariaDB connections take the client certificate as a PKCS#12 bundle (.p12) holding the certificate and its key. Make one with: openssl pkcs12 -export -in /c.pem -inkey client-key.pem -out client.p12",
      "mysql",
      "clientCertificatePath",
    ],
    ["No database server accepted the connection at this host and port.", "mariadb", null],
    ["The connection settings are invalid.", "postgresql", null],
  ])("%s (%s)", (message, engine, field) => {
    expect(fieldOfError(message, engine)).toBe(field);
  });
});

describe("a saved profile's options in the form", () => {
  const profile: ConnectionProfileSummary = {
    id: "p1",
    customName: "Prod",
    engine: "sqlserver",
    host: "db",
    port: 1433,
    database: "app",
    username: "sa",
    autoConnect: true,
    locked: true,
    state: "offline",
    isSample: false,
    sslMode: "strict",
    connectTimeoutSeconds: 15,
    sqlserver: { instance: "SQLEXPRESS", authentication: "" },
    security: {
      caCertificatePath: "/tls/ca.pem",
      clientCertificatePath: "",
      clientKeyPath: "",
      clientCertificatePasswordStored: false,
      passwordSource: "vault",
      passwordReference: "kv/prod",
    },
    sshTunnel: { host: "bastion", port: 22, username: "ops", authMethod: "agent", jumpHosts: [], secretStored: false },
  };

  it("reads the options back and sends back what the form does not show", () => {
    const fields = formFromProfile(profile, "w1", "blue", "e1");
    expect(fields).toMatchObject({ sslMode: "strict", caCertificatePath: "/tls/ca.pem", instance: "SQLEXPRESS", authentication: "sql-login" });
    expect(serverRequest(fields)).toMatchObject({
      security: { caCertificatePath: "/tls/ca.pem", passwordSource: "vault", passwordReference: "kv/prod" },
      sqlserver: { instance: "SQLEXPRESS", authentication: "sql-login" },
      sshTunnel: profile.sshTunnel,
    });
    expect(onlyDetailsChanged(fields, { ...fields, customName: "Prod 2" })).toBe(true);
    expect(onlyDetailsChanged(fields, { ...fields, caCertificatePath: "/tls/other.pem" })).toBe(false);
  });

  it("knows a stored bundle password without holding it", () => {
    const fields = formFromProfile(
      {
        ...profile,
        engine: "postgresql",
        security: { ...profile.security!, clientCertificatePath: "/c.p12", clientCertificatePasswordStored: true },
      },
      "w1",
      "blue",
      "e1",
    );
    expect(fields).toMatchObject({ clientCertificatePasswordStored: true, clientCertificatePassword: "" });
    // A blank password is left out, so the stored one is kept.
    expect(serverRequest(fields).security).not.toHaveProperty("clientCertificatePassword");
  });
});
