// The saved time limits reach the back end with every run: prepare_sql
// carries them, and runs before the settings have loaded carry none.
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> }[] = [];
let stored: Record<string, unknown> = {};

vi.mock("../bridge/commands", () => ({
  call: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === "load_settings") return structuredClone(stored);
    if (name === "update_settings") return (stored = structuredClone(args.settings as Record<string, unknown>));
    // A refused prepare ends the run: enough to see what was sent.
    if (name === "prepare_sql") throw { code: "profile_not_found", message: "The connection no longer exists." };
    return null;
  },
  errorText: (error: unknown) => (typeof error === "string" ? error : (error as { message: string }).message),
  Channel: class {
    close() {}
  },
}));

const { SETTING_FIELDS, SettingsStore, fieldId, settingsStore } = await import("./settings");
const { runSql } = await import("./sqlRunner");
const { RunStore } = await import("./sqlRun");

const request = {
  tabId: "tab-1",
  profileId: "p",
  sql: "SELECT 1",
  base: 0,
  docLength: 8,
  scope: "script" as const,
  confirm: async () => false,
};

async function preparedWith() {
  calls.length = 0;
  const store = new RunStore();
  await runSql(store, request, (done) => done());
  expect(store.phase).toBe("failed");
  return calls.find((c) => c.name === "prepare_sql")!.args.request as Record<string, unknown>;
}

describe("time limits of a run", () => {
  beforeEach(() => {
    stored = { version: 4, connectionsSafety: { statementTimeoutSeconds: 0, ddlLockTimeoutSeconds: 5 } };
  });

  it("are absent before the settings have loaded", async () => {
    expect(new SettingsStore().get().saved).toBeNull();
    const prepared = await preparedWith();
    expect(prepared).not.toHaveProperty("statementTimeoutMs");
    expect(prepared).not.toHaveProperty("ddlLockTimeoutMs");
  });

  it("follow the saved settings, a change taking effect for the next run", async () => {
    await settingsStore.load();
    expect(await preparedWith()).toMatchObject({ statementTimeoutMs: 0, ddlLockTimeoutMs: 5000 });

    const limit = SETTING_FIELDS.find((f) => fieldId(f) === "connectionsSafety.statementTimeoutSeconds")!;
    settingsStore.edit(limit, 300);
    // An unsaved edit is not a setting yet.
    expect(await preparedWith()).toMatchObject({ statementTimeoutMs: 0 });
    expect(await settingsStore.save()).toBe(true);
    expect(await preparedWith()).toMatchObject({ statementTimeoutMs: 300000, ddlLockTimeoutMs: 5000 });
  });
});
