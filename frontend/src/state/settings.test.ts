// The settings draft: what is checked before sending, what is sent, and how
// the back end's replies and errors land. The bridge is a stand-in that
// answers as the settings commands do.
import { describe, expect, it, vi } from "vitest";

vi.mock("../bridge/commands", () => ({
  call: async () => null,
  errorText: (error: unknown) => (typeof error === "string" ? error : (error as { message: string }).message),
}));

const { SETTING_FIELDS, SettingsStore, checkSetting, fieldId, previewPageSize, runLimits, themeOf } = await import("./settings");
type SettingsRecord = import("./settings").SettingsRecord;

const field = (id: string) => {
  const found = SETTING_FIELDS.find((f) => fieldId(f) === id);
  if (!found) throw new Error(`no field ${id}`);
  return found;
};

// A stored record as the back end replies it, trimmed to what the tests
// touch, plus members the sheet does not show.
function storedRecord(): SettingsRecord {
  return {
    version: 4,
    general: { useSystemTitleBar: false, newTabPlacement: "afterActive" },
    appearance: { theme: "system", zoomPercent: 120 },
    sqlEditor: { fontSize: 13, lineHeightPercent: 140, fontFamily: "SFMono-Regular, Consolas, monospace", wordWrap: true },
    connectionsSafety: { statementTimeoutSeconds: 0, ddlLockTimeoutSeconds: 5, applicationName: "Orvane", maxResultRows: 10000 },
    keyboard: { customShortcuts: { "run.script": "Ctrl+Shift+Enter" } },
    privacy: { undoExcludedConnections: ["p-1"] },
  };
}

function fakeBackEnd(stored = storedRecord()) {
  const sent: { name: string; args?: Record<string, unknown> }[] = [];
  let failNext: unknown = null;
  const answer = async (name: string, args?: Record<string, unknown>): Promise<unknown> => {
    sent.push({ name, args });
    if (failNext !== null) {
      const error = failNext;
      failNext = null;
      throw error;
    }
    if (name === "load_settings") return structuredClone(stored);
    if (name === "update_settings") {
      // The back end bounds what it keeps: an editor font size above 28
      // becomes 28 (the sheet never sends one; this tells the reply wins).
      const record = structuredClone(args!.settings) as SettingsRecord;
      const editor = record.sqlEditor as Record<string, unknown>;
      if (typeof editor.fontSize === "number" && editor.fontSize > 28) editor.fontSize = 28;
      stored = record;
      return structuredClone(stored);
    }
    if (name === "reset_settings") {
      stored = { ...storedRecord(), appearance: { theme: "system", zoomPercent: 120 }, keyboard: { customShortcuts: {} } };
      return structuredClone(stored);
    }
    throw new Error(`unexpected command ${name}`);
  };
  return {
    sent,
    stored: () => stored,
    failWith(error: unknown) {
      failNext = error;
    },
    store: new SettingsStore(answer as never),
  };
}

describe("checking an edited setting before it is sent", () => {
  it.each([
    ["sqlEditor.fontSize", "9", 9],
    ["sqlEditor.fontSize", " 28 ", 28],
    ["sqlEditor.fontSize", 14, 14],
    ["sqlEditor.fontSize", "8", null],
    ["sqlEditor.fontSize", "29", null],
    ["sqlEditor.fontSize", "12.5", null],
    ["sqlEditor.fontSize", "-3", null],
    ["sqlEditor.fontSize", "", null],
    ["sqlEditor.fontSize", "1e1", null],
    ["sqlEditor.fontSize", "99999999999999999999", null],
    ["sqlEditor.lineHeightPercent", "220", 220],
    ["sqlEditor.tabSize", "0", null],
    ["connectionsSafety.statementTimeoutSeconds", 900, 900],
    ["connectionsSafety.statementTimeoutSeconds", 120, null],
    ["connectionsSafety.statementTimeoutSeconds", "30", null],
    ["connectionsSafety.timeoutMultiplier", 3, null],
    ["connectionsSafety.idleDisconnectMinutes", 240, 240],
    ["appearance.theme", "dark", "dark"],
    ["appearance.theme", "Dark", null],
    ["appearance.theme", " dark", null],
    ["connectionsSafety.autoReconnect", true, true],
    ["connectionsSafety.autoReconnect", "true", null],
    ["connectionsSafety.applicationName", "  reports  ", "reports"],
    ["connectionsSafety.applicationName", " \t ", null],
    ["connectionsSafety.applicationName", "x".repeat(64), null],
    // 63 characters outside the basic plane: 126 UTF-16 units, still 63.
    ["connectionsSafety.applicationName", "😀".repeat(63), "😀".repeat(63)],
    ["sqlEditor.fontFamily", "'Fira Code', monospace", "'Fira Code', monospace"],
    ["sqlEditor.fontFamily", "f".repeat(257), null],
  ])("%s = %j", (id, entered, expected) => {
    const checked = checkSetting(field(id), entered);
    if (expected === null) expect(checked).toHaveProperty("error", expect.stringContaining(field(id).label));
    else expect(checked).toEqual({ value: expected });
  });
});

describe("the settings draft", () => {
  it("loads the record, sends the whole record with the edits and takes the reply as saved", async () => {
    const backEnd = fakeBackEnd();
    const applied: SettingsRecord[] = [];
    backEnd.store.onApplied((record) => applied.push(record));
    await backEnd.store.load();
    expect(backEnd.store.value(field("appearance.theme"))).toBe("system");

    backEnd.store.edit(field("appearance.theme"), "dark");
    backEnd.store.edit(field("sqlEditor.fontSize"), "16");
    backEnd.store.edit(field("connectionsSafety.statementTimeoutSeconds"), 30);
    expect(backEnd.store.value(field("sqlEditor.fontSize"))).toBe("16");
    expect(await backEnd.store.save()).toBe(true);

    const update = backEnd.sent.at(-1)!;
    expect(update.name).toBe("update_settings");
    // Members the sheet does not show travel back unchanged.
    const expected = storedRecord();
    (expected.appearance as Record<string, unknown>).theme = "dark";
    (expected.sqlEditor as Record<string, unknown>).fontSize = 16;
    (expected.connectionsSafety as Record<string, unknown>).statementTimeoutSeconds = 30;
    expect(update.args).toEqual({ settings: expected });

    const snapshot = backEnd.store.get();
    expect(snapshot.edits).toEqual({});
    expect(snapshot.saved).toEqual(expected);
    expect(themeOf(snapshot.saved)).toBe("dark");
    expect(runLimits(snapshot.saved)).toEqual({ statementTimeoutMs: 30000, ddlLockTimeoutMs: 5000 });
    expect(applied.map(themeOf)).toEqual(["system", "dark"]);
  });

  it("sends nothing while an edit fails its check, and names the problem", async () => {
    const backEnd = fakeBackEnd();
    await backEnd.store.load();
    backEnd.store.edit(field("sqlEditor.fontSize"), "40");
    backEnd.store.edit(field("connectionsSafety.applicationName"), "   ");
    expect(Object.keys(backEnd.store.get().problems).sort()).toEqual([
      "connectionsSafety.applicationName",
      "sqlEditor.fontSize",
    ]);
    expect(await backEnd.store.save()).toBe(false);
    expect(backEnd.sent.map((s) => s.name)).toEqual(["load_settings"]);

    // Mended, the same draft goes.
    backEnd.store.edit(field("sqlEditor.fontSize"), "20");
    backEnd.store.edit(field("connectionsSafety.applicationName"), "Orvane");
    expect(backEnd.store.get().problems).toEqual({});
    expect(backEnd.store.get().edits).toEqual({ "sqlEditor.fontSize": "20" });
    expect(await backEnd.store.save()).toBe(true);
    expect((backEnd.stored().sqlEditor as Record<string, unknown>).fontSize).toBe(20);
  });

  it("keeps the edits and shows the back end's words when a save fails", async () => {
    const backEnd = fakeBackEnd();
    await backEnd.store.load();
    backEnd.store.edit(field("appearance.theme"), "light");
    backEnd.failWith({ code: "profile_store_unavailable", message: "Orvane could not access saved connections." });
    expect(await backEnd.store.save()).toBe(false);
    const snapshot = backEnd.store.get();
    expect(snapshot.error).toBe("Orvane could not access saved connections.");
    expect(snapshot.edits).toEqual({ "appearance.theme": "light" });
    expect(themeOf(snapshot.saved)).toBe("system");
    expect(snapshot.phase).toBe("idle");
  });

  it("cannot save before the record has loaded; a failed load says why and can be retried", async () => {
    const backEnd = fakeBackEnd();
    backEnd.failWith({ code: "database_corrupt", message: "Orvane's encrypted local data could not be verified." });
    await backEnd.store.load();
    expect(backEnd.store.get()).toMatchObject({
      saved: null,
      error: "Orvane's encrypted local data could not be verified.",
    });
    expect(runLimits(backEnd.store.get().saved)).toBeNull();
    backEnd.store.edit(field("appearance.theme"), "dark");
    expect(await backEnd.store.save()).toBe(false);
    expect(backEnd.sent.map((s) => s.name)).toEqual(["load_settings"]);
    await backEnd.store.load();
    expect(backEnd.store.get().error).toBeNull();
    // The edit made meanwhile is still there, now against the loaded record.
    expect(backEnd.store.value(field("appearance.theme"))).toBe("dark");
  });

  it("an edit back to the saved value is no edit; discard drops them all", async () => {
    const backEnd = fakeBackEnd();
    await backEnd.store.load();
    backEnd.store.edit(field("connectionsSafety.autoReconnect"), true);
    expect(backEnd.store.hasEdits()).toBe(true);
    backEnd.store.edit(field("connectionsSafety.autoReconnect"), undefined);
    backEnd.store.edit(field("sqlEditor.tabSize"), "x");
    backEnd.store.discard();
    expect(backEnd.store.get()).toMatchObject({ edits: {}, problems: {} });
  });

  it("reset replies the defaults, which replace the saved record and any edits", async () => {
    const backEnd = fakeBackEnd();
    await backEnd.store.load();
    backEnd.store.edit(field("appearance.theme"), "dark");
    await backEnd.store.save();
    backEnd.store.edit(field("sqlEditor.fontSize"), "18");
    expect(await backEnd.store.reset()).toBe(true);
    expect(backEnd.sent.at(-1)!.name).toBe("reset_settings");
    expect(themeOf(backEnd.store.get().saved)).toBe("system");
    expect(backEnd.store.get().edits).toEqual({});
  });

  it("a reply that is not a record is an error, not a record", async () => {
    const store = new SettingsStore((async () => [1, 2]) as never);
    await store.load();
    expect(store.get().saved).toBeNull();
    expect(store.get().error).toMatch(/load_settings/);
  });
});

describe("what the window takes from a record", () => {
  it.each([
    [{ version: 4, appearance: { theme: "dark" } }, "dark"],
    [{ version: 4, appearance: { theme: "light" } }, "light"],
    [{ version: 4, appearance: { theme: "sepia" } }, "system"],
    [{ version: 4, appearance: null }, "system"],
    [null, "system"],
  ])("theme of %j is %s", (record, theme) => {
    expect(themeOf(record as SettingsRecord | null)).toBe(theme);
  });

  it.each([
    [25, 25],
    [500, 500],
    [75, 100],
    ["250", 100],
    [undefined, 100],
  ])("a stored table page size of %j starts table tabs at %i rows", (stored, rows) => {
    expect(previewPageSize({ version: 4, dataGrid: { tablePreviewPageSize: stored } })).toBe(rows);
  });

  it("run limits are whole milliseconds; odd stored values count as none", () => {
    expect(runLimits({ version: 4, connectionsSafety: { statementTimeoutSeconds: 3600, ddlLockTimeoutSeconds: 0 } })).toEqual({
      statementTimeoutMs: 3600000,
      ddlLockTimeoutMs: 0,
    });
    expect(runLimits({ version: 4, connectionsSafety: { statementTimeoutSeconds: -1, ddlLockTimeoutSeconds: "5" } })).toEqual({
      statementTimeoutMs: 0,
      ddlLockTimeoutMs: 0,
    });
  });
});
