import { describe, expect, it } from "vitest";
import type { ConnectionTree, ProfileConnectionStatus } from "../bridge/commands";
import {
  emptyForm,
  fieldsFromUrl,
  formProblems,
  onlyDetailsChanged,
  saveRequest,
  switchEngine,
  verificationLines,
} from "./connectionForm";
import { createConnectionStore, errorCode } from "./connectionStore";

// A back end whose connect answers are settled by the test.
function manualBackend() {
  const calls: string[] = [];
  const waiting = new Map<string, { resolve: (s: ProfileConnectionStatus) => void; reject: (e: unknown) => void }>();
  return {
    calls,
    backend: {
      connect(profileId: string) {
        calls.push(`connect ${profileId}`);
        return new Promise<ProfileConnectionStatus>((resolve, reject) => waiting.set(profileId, { resolve, reject }));
      },
      async disconnect(profileId: string): Promise<ProfileConnectionStatus> {
        calls.push(`disconnect ${profileId}`);
        return { profileId, state: "offline", message: null };
      },
    },
    answer: (profileId: string, status: Partial<ProfileConnectionStatus>) =>
      waiting.get(profileId)!.resolve({ profileId, state: "offline", ...status }),
    fail: (profileId: string, error: unknown) => waiting.get(profileId)!.reject(error),
  };
}

function treeOf(profiles: { id: string; state?: "offline" | "connected" }[]): ConnectionTree {
  return {
    workspaces: [
      {
        id: "w1",
        name: "Personal",
        color: "blue",
        environments: [
          {
            id: "e1",
            name: "Development",
            classification: "development",
            connections: profiles.map((p) => ({
              id: p.id,
              customName: p.id,
              engine: "postgresql",
              host: "127.0.0.1",
              port: 5432,
              database: "app",
              username: "postgres",
              autoConnect: false,
              locked: false,
              state: p.state ?? "offline",
              isSample: false,
            })),
          },
        ],
      },
    ],
  };
}

const settle = (promise: Promise<unknown>) =>
  promise.then(
    () => "resolved",
    (error) => `rejected: ${error}`,
  );

describe("connection store", () => {
  it("connect resolves once connected; joins a running attempt; tells subscribers each step", async () => {
    const { backend, calls, answer } = manualBackend();
    const store = createConnectionStore(backend);
    const seen: string[] = [];
    store.subscribe(() => seen.push(`${store.stateOf("p1").state} [${[...store.get()].join(",")}]`));
    const first = store.connect("p1");
    const second = store.connect("p1");
    expect(second).toBe(first);
    expect(calls).toEqual(["connect p1"]);
    // A listing that arrives meanwhile does not undo "connecting".
    store.seed(treeOf([{ id: "p1" }]));
    expect(store.stateOf("p1").state).toBe("connecting");
    answer("p1", { state: "connected" });
    expect(await settle(first)).toBe("resolved");
    expect(store.get()).toEqual(new Set(["p1"]));
    expect(seen).toEqual(["connecting []", "connecting []", "connected [p1]"]);
  });

  it.each([
    ["an offline answer", (m: ReturnType<typeof manualBackend>) => m.answer("p1", { message: "Password authentication failed for user \"x\"" }), 'Password authentication failed for user "x"'],
    ["a command error", (m: ReturnType<typeof manualBackend>) => m.fail("p1", { code: "connection_failed", message: "Could not connect <b>" }), "Could not connect <b>"],
    ["a text error", (m: ReturnType<typeof manualBackend>) => m.fail("p1", "The back end went away"), "The back end went away"],
  ])("connect rejects with the back end's words on %s and leaves the profile offline with them", async (_, settleIt, text) => {
    const manual = manualBackend();
    const store = createConnectionStore(manual.backend);
    const attempt = settle(store.connect("p1"));
    settleIt(manual);
    expect(await attempt).toBe(`rejected: ${text}`);
    expect(store.stateOf("p1")).toEqual({ state: "offline", message: text });
    expect(store.get().size).toBe(0);
    // A new attempt is made after a failed one.
    void store.connect("p1").catch(() => {});
    expect(manual.calls).toEqual(["connect p1", "connect p1"]);
  });

  it("follows the listing, the connection events and disconnect; forgets deleted profiles", async () => {
    const { backend } = manualBackend();
    const store = createConnectionStore(backend);
    store.seed(treeOf([{ id: "p1", state: "connected" }, { id: "p2" }]));
    expect(store.get()).toEqual(new Set(["p1"]));
    store.apply({ profileId: "p1", state: "offline", message: "Disconnected after 15 idle minutes." });
    expect(store.stateOf("p1")).toEqual({ state: "offline", message: "Disconnected after 15 idle minutes." });
    store.apply({ profileId: "p2", state: "connected" });
    expect(store.get()).toEqual(new Set(["p2"]));
    await store.disconnect("p2");
    expect(store.get().size).toBe(0);
    store.seed(treeOf([{ id: "p1" }]));
    expect(store.stateOf("p2")).toEqual({ state: "offline", message: null });
    // Garbage from an event changes nothing.
    const before = store.get();
    store.apply(undefined as unknown as ProfileConnectionStatus);
    expect(store.get()).toBe(before);
  });

  it("reads the code of a command error only", () => {
    expect([errorCode({ code: "secure_storage_required", message: "m" }), errorCode("text"), errorCode(null)]).toEqual([
      "secure_storage_required",
      null,
      null,
    ]);
  });
});

describe("connection form", () => {
  const tree = treeOf([{ id: "p1" }]);

  it("builds the save request the store takes: existing or new placement, password only when typed", () => {
    const fields = { ...emptyForm("postgresql", tree), customName: " Test server ", database: "app", port: "55432" };
    expect(saveRequest(fields, null)).toEqual({
      workspace: { id: "w1", color: "blue" },
      environment: { id: "e1" },
      customName: "Test server",
      connection: {
        host: "127.0.0.1",
        port: 55432,
        database: "app",
        username: "postgres",
        sslMode: "prefer",
        connectTimeoutSeconds: 10,
      },
      locked: true,
    });
    // The lock is the new profile's only: an edit sends none.
    expect(saveRequest({ ...fields, locked: false }, null).locked).toBe(false);
    const fresh = { ...emptyForm("sqlite", null), customName: "Local", path: " /tmp/a.db ", password: "pw" };
    expect(saveRequest(fresh, "p9")).toEqual({
      profileId: "p9",
      workspace: { newName: "Personal", color: "blue" },
      environment: { newName: "Development" },
      customName: "Local",
      connection: { path: "/tmp/a.db" },
    });
    expect(saveRequest({ ...fields, password: "s3cret" }, null).connection).toMatchObject({ password: "s3cret" });
  });

  it.each([
    ["a blank host and a bad port", { host: " ", port: "70000" }, false, ["host", "port"]],
    ["a port that is not a number and no time-out", { port: "54a", connectTimeout: "0" }, false, ["port", "connectTimeout"]],
    ["a save without a name", { customName: "" }, true, ["customName"]],
    ["a new workspace without a name", { workspaceId: "", newWorkspace: " " }, true, ["newWorkspace", "newEnvironment"]],
    ["a good test", { customName: "" }, false, []],
  ])("checks %s", (_, patch, saving, fieldsWithProblems) => {
    const fields = { ...emptyForm("postgresql", tree), customName: "x", database: "app", ...patch };
    expect(formProblems(fields, saving).map((p) => p.field)).toEqual(fieldsWithProblems);
  });

  it("switching engine moves untouched defaults only", () => {
    const pg = emptyForm("postgresql", tree);
    expect(switchEngine(pg, "mariadb")).toMatchObject({ port: "3306", username: "root" });
    expect(switchEngine({ ...pg, port: "6000", username: "ada" }, "mysql")).toMatchObject({ port: "6000", username: "ada" });
    expect(switchEngine(pg, "sqlite")).toMatchObject({ port: "", username: "" });
  });

  it("an edit of name or placement only is a details update", () => {
    const before = emptyForm("postgresql", tree);
    expect(onlyDetailsChanged(before, { ...before, customName: "new", environmentId: "" })).toBe(true);
    expect(onlyDetailsChanged(before, { ...before, password: "x" })).toBe(false);
  });

  it.each([
    ["postgres://ada:p%40ss@db.example:6543/app?sslmode=require", { engine: "postgresql", host: "db.example", port: "6543", username: "ada", password: "p@ss", database: "app", sslMode: "require" }],
    ["mariadb://127.0.0.1/shop", { engine: "mariadb", host: "127.0.0.1", port: "3306", username: "root", password: "", database: "shop" }],
    ["postgresql://[::1]/", { engine: "postgresql", host: "::1", port: "5432", database: "" }],
    ["mssql://sa@sql.example/sales", { engine: "sqlserver", host: "sql.example", port: "1433", username: "sa", database: "sales" }],
    ["sqlserver://sql.example:1433;databaseName=sales", null],
    ["https://example.com/", null],
    ["not a url", null],
    ["mysql:///nohost", null],
  ])("reads the connection URL %s", (text, expected) => {
    const fields = fieldsFromUrl(text);
    if (expected === null) expect(fields).toBeNull();
    else expect(fields).toMatchObject(expected);
  });

  it("words the test report from the verification", () => {
    const base = {
      sessionId: null,
      engine: "postgresql",
      host: "127.0.0.1",
      port: 5432,
      database: "app",
      username: "postgres",
      serverVersion: "15.6",
      displayLabel: "app · 127.0.0.1",
      elapsedMs: 12,
      state: "connected",
    };
    expect(verificationLines(base)).toEqual(["Connected to app · 127.0.0.1 (15.6) in 12 ms."]);
    expect(
      verificationLines({
        ...base,
        verification: {
          encrypted: true,
          protocol: "TLSv1.3",
          certificate: "full",
          caFile: "ca.pem",
          clientCertificate: true,
          sshHops: 2,
          passwordSource: null,
        },
      }).slice(1),
    ).toEqual([
      "Encryption: yes (TLSv1.3)",
      "Server certificate: checked (chain and host name) against ca.pem",
      "Client certificate: sent",
      "SSH tunnel: 2 hops",
    ]);
    expect(
      verificationLines({
        ...base,
        verification: { encrypted: null, protocol: null, certificate: "none", caFile: null, clientCertificate: false, sshHops: 0, passwordSource: "vault" },
      }).slice(1),
    ).toEqual(["Encryption: not reported by the server", "Server certificate: not checked", "Password from: vault"]);
  });
});
