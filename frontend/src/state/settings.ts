// The application settings as the window edits them: the record the back end
// keeps (load_settings at start-up), a draft the settings sheet edits, the
// checks the back end's reader would otherwise settle silently (ranges,
// listed values, choices, names), and the explicit save (update_settings
// with the whole record, the edited values changed) or reset
// (reset_settings). What the back end replies is what the window then uses:
// it may differ from what was sent (the back end bounds every value).
//
// Only the settings that the window or the back end apply today are offered
// (SETTING_GROUPS); every other member of the record travels back unchanged.
import { call, errorText, type SettingsRecord } from "../bridge/commands";
import type { ThemePreference } from "./theme";

export type { SettingsRecord };

export type SettingRule =
  | { kind: "flag" }
  | { kind: "choice"; options: { value: string; label: string }[] }
  | { kind: "oneOf"; options: { value: number; label: string }[] }
  | { kind: "range"; min: number; max: number; unit: string }
  | { kind: "name"; maxLength: number };

export interface SettingField {
  section: string;
  key: string;
  label: string;
  help?: string;
  rule: SettingRule;
}

export interface SettingGroup {
  id: string;
  title: string;
  fields: SettingField[];
}

const PREVIEW_PAGE_SIZES = [25, 50, 100, 250, 500];

const seconds = (value: number) =>
  value === 0 ? "None" : value < 60 ? `${value} s` : value < 3600 ? `${value / 60} min` : `${value / 3600} h`;

export const SETTING_GROUPS: SettingGroup[] = [
  {
    id: "appearance",
    title: "Appearance",
    fields: [
      {
        section: "appearance",
        key: "theme",
        label: "Theme",
        rule: {
          kind: "choice",
          options: [
            { value: "light", label: "Light" },
            { value: "dark", label: "Dark" },
            { value: "system", label: "Follow the desktop" },
          ],
        },
      },
      {
        section: "general",
        key: "useSystemTitleBar",
        label: "Use the desktop's title bar",
        help: "Takes effect at the next start.",
        rule: { kind: "flag" },
      },
    ],
  },
  {
    id: "sqlEditor",
    title: "SQL editor",
    fields: [
      { section: "sqlEditor", key: "fontSize", label: "Font size", rule: { kind: "range", min: 9, max: 28, unit: "px" } },
      {
        section: "sqlEditor",
        key: "lineHeightPercent",
        label: "Line height",
        rule: { kind: "range", min: 100, max: 220, unit: "%" },
      },
      {
        section: "sqlEditor",
        key: "fontFamily",
        label: "Font",
        help: "A CSS font list, for example: 'Fira Code', monospace",
        rule: { kind: "name", maxLength: 256 },
      },
      { section: "sqlEditor", key: "tabSize", label: "Tab width", rule: { kind: "range", min: 1, max: 8, unit: "columns" } },
      { section: "sqlEditor", key: "lineNumbers", label: "Show line numbers", rule: { kind: "flag" } },
      { section: "sqlEditor", key: "wordWrap", label: "Wrap long lines", rule: { kind: "flag" } },
      { section: "sqlEditor", key: "automaticSqlCompletions", label: "Offer completions while typing", rule: { kind: "flag" } },
      { section: "sqlEditor", key: "autoCloseBracketsQuotes", label: "Close brackets and quotes", rule: { kind: "flag" } },
      { section: "sqlEditor", key: "bracketMatching", label: "Highlight the matching bracket", rule: { kind: "flag" } },
    ],
  },
  {
    id: "dataGrid",
    title: "Data grid",
    fields: [
      {
        section: "dataGrid",
        key: "tablePreviewPageSize",
        label: "Rows per page of a table",
        help: "For tables opened from now on.",
        rule: { kind: "oneOf", options: PREVIEW_PAGE_SIZES.map((value) => ({ value, label: String(value) })) },
      },
    ],
  },
  {
    id: "sqlRuns",
    title: "SQL runs",
    fields: [
      {
        section: "connectionsSafety",
        key: "statementTimeoutSeconds",
        label: "Statement time limit",
        help: "A statement that runs longer is stopped.",
        rule: { kind: "oneOf", options: [0, 30, 60, 300, 900, 3600].map((value) => ({ value, label: seconds(value) })) },
      },
      {
        section: "connectionsSafety",
        key: "ddlLockTimeoutSeconds",
        label: "Lock wait limit of schema changes",
        help: "PostgreSQL: how long a schema change waits for its locks.",
        rule: { kind: "oneOf", options: [0, 1, 2, 5, 10, 30, 60].map((value) => ({ value, label: seconds(value) })) },
      },
    ],
  },
  {
    id: "connections",
    title: "Connections",
    fields: [
      {
        section: "connectionsSafety",
        key: "timeoutMultiplier",
        label: "Network time limits",
        help: "Stretches every connect and network time limit, for slow networks.",
        rule: {
          kind: "oneOf",
          options: [
            { value: 1, label: "Normal" },
            { value: 2, label: "Twice as long" },
            { value: 4, label: "Four times as long" },
          ],
        },
      },
      {
        section: "general",
        key: "autoConnectSavedProfiles",
        label: "Connect saved connections at start-up",
        help: "Those marked to connect automatically.",
        rule: { kind: "flag" },
      },
      { section: "connectionsSafety", key: "autoReconnect", label: "Reconnect lost connections", rule: { kind: "flag" } },
      {
        section: "connectionsSafety",
        key: "idleDisconnectMinutes",
        label: "Disconnect idle connections after",
        rule: {
          kind: "oneOf",
          options: [0, 15, 30, 60, 240].map((value) => ({
            value,
            label: value === 0 ? "Never" : value < 60 ? `${value} min` : `${value / 60} h`,
          })),
        },
      },
      {
        section: "connectionsSafety",
        key: "applicationName",
        label: "Application name",
        help: "The name database servers see for Orvane's connections.",
        rule: { kind: "name", maxLength: 63 },
      },
    ],
  },
];

export const SETTING_FIELDS: SettingField[] = SETTING_GROUPS.flatMap((group) => group.fields);

export const fieldId = (field: Pick<SettingField, "section" | "key">) => `${field.section}.${field.key}`;

function sectionOf(record: SettingsRecord, section: string): Record<string, unknown> {
  const value = record[section];
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function settingValue(record: SettingsRecord, section: string, key: string): unknown {
  return sectionOf(record, section)[key];
}

// Characters as the back end counts them (code points, not UTF-16 units).
const characters = (text: string) => Array.from(text).length;

// Checks one edited value against its rule. Gives the value to send, or the
// reason it cannot be sent. Range fields come from a text box: their value
// may be the text typed.
export function checkSetting(field: SettingField, value: unknown): { value: unknown } | { error: string } {
  const rule = field.rule;
  switch (rule.kind) {
    case "flag":
      return typeof value === "boolean" ? { value } : { error: `${field.label}: on or off.` };
    case "choice":
      return rule.options.some((option) => option.value === value)
        ? { value }
        : { error: `${field.label}: choose one of ${rule.options.map((o) => o.label).join(", ")}.` };
    case "oneOf":
      return rule.options.some((option) => option.value === value)
        ? { value }
        : { error: `${field.label}: choose one of ${rule.options.map((o) => o.label).join(", ")}.` };
    case "range": {
      const text = typeof value === "number" ? String(value) : typeof value === "string" ? value.trim() : "";
      const whole = /^\d+$/.test(text) ? Number(text) : NaN;
      if (!Number.isSafeInteger(whole) || whole < rule.min || whole > rule.max) {
        return { error: `${field.label}: a whole number from ${rule.min} to ${rule.max}.` };
      }
      return { value: whole };
    }
    case "name": {
      const text = typeof value === "string" ? value.trim() : "";
      if (text === "") return { error: `${field.label}: must not be empty.` };
      if (characters(text) > rule.maxLength) {
        return { error: `${field.label}: at most ${rule.maxLength} characters.` };
      }
      return { value: text };
    }
  }
}

// The draft's edits: field id to the value as entered.
export type SettingEdits = Record<string, unknown>;

// Every problem of the edits, by field id; empty when they can be sent.
export function checkEdits(edits: SettingEdits): Record<string, string> {
  const problems: Record<string, string> = {};
  for (const field of SETTING_FIELDS) {
    const id = fieldId(field);
    if (!(id in edits)) continue;
    const checked = checkSetting(field, edits[id]);
    if ("error" in checked) problems[id] = checked.error;
  }
  return problems;
}

// The record to send: the saved one with the checked edits in place; every
// other member as it was. Null when an edit does not pass its check.
export function editedRecord(saved: SettingsRecord, edits: SettingEdits): SettingsRecord | null {
  const record: SettingsRecord = { ...saved };
  for (const field of SETTING_FIELDS) {
    const id = fieldId(field);
    if (!(id in edits)) continue;
    const checked = checkSetting(field, edits[id]);
    if ("error" in checked) return null;
    record[field.section] = { ...sectionOf(record, field.section), [field.key]: checked.value };
  }
  return record;
}

// The theme preference a record holds ("system" when it holds none).
export function themeOf(record: SettingsRecord | null): ThemePreference {
  const theme = record ? settingValue(record, "appearance", "theme") : undefined;
  return theme === "light" || theme === "dark" ? theme : "system";
}

// What a SQL run passes on to prepare_sql: the time limits in milliseconds
// (0: none). Nothing until the record has loaded.
export function runLimits(record: SettingsRecord | null): { statementTimeoutMs: number; ddlLockTimeoutMs: number } | null {
  if (!record) return null;
  const whole = (key: string) => {
    const value = settingValue(record, "connectionsSafety", key);
    return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value * 1000 : 0;
  };
  return { statementTimeoutMs: whole("statementTimeoutSeconds"), ddlLockTimeoutMs: whole("ddlLockTimeoutSeconds") };
}

// Rows per page a table tab starts with.
export function previewPageSize(record: SettingsRecord | null): number {
  const value = record ? settingValue(record, "dataGrid", "tablePreviewPageSize") : undefined;
  return typeof value === "number" && PREVIEW_PAGE_SIZES.includes(value) ? value : 100;
}

export type SettingsPhase = "idle" | "loading" | "saving" | "resetting";

export interface SettingsSnapshot {
  // The record as the back end last replied it; null until it has loaded.
  saved: SettingsRecord | null;
  edits: SettingEdits;
  problems: Record<string, string>;
  phase: SettingsPhase;
  // The back end's error of the last load, save or reset, as worded there.
  error: string | null;
}

type Call = typeof call;

export class SettingsStore {
  private snapshot: SettingsSnapshot = { saved: null, edits: {}, problems: {}, phase: "idle", error: null };
  private readonly listeners = new Set<() => void>();
  private readonly appliedListeners = new Set<(record: SettingsRecord) => void>();

  constructor(private readonly send: Call = call) {}

  get(): SettingsSnapshot {
    return this.snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Called with each record the back end replied (load, save, reset).
  onApplied(listener: (record: SettingsRecord) => void): () => void {
    this.appliedListeners.add(listener);
    if (this.snapshot.saved) listener(this.snapshot.saved);
    return () => this.appliedListeners.delete(listener);
  }

  private set(change: Partial<SettingsSnapshot>) {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private accepted(record: unknown): SettingsRecord | null {
    if (record === null || typeof record !== "object" || Array.isArray(record)) return null;
    return record as SettingsRecord;
  }

  private replied(reply: unknown, what: string, keepEdits: boolean) {
    const record = this.accepted(reply);
    if (!record) {
      this.set({ phase: "idle", error: `The back end replied no settings record to ${what}.` });
      return;
    }
    const edits = keepEdits ? this.snapshot.edits : {};
    this.set({ saved: record, edits, problems: checkEdits(edits), phase: "idle", error: null });
    for (const listener of [...this.appliedListeners]) listener(record);
  }

  private busy(): boolean {
    return this.snapshot.phase !== "idle";
  }

  // Reads the stored record. Edits made meanwhile stay.
  async load(): Promise<void> {
    if (this.busy()) return;
    this.set({ phase: "loading", error: null });
    try {
      this.replied(await this.send("load_settings"), "load_settings", true);
    } catch (error) {
      this.set({ phase: "idle", error: errorText(error) });
    }
  }

  // The value the sheet shows: the edit when there is one, else the saved
  // value.
  value(field: SettingField): unknown {
    const id = fieldId(field);
    if (id in this.snapshot.edits) return this.snapshot.edits[id];
    return this.snapshot.saved ? settingValue(this.snapshot.saved, field.section, field.key) : undefined;
  }

  edit(field: SettingField, value: unknown): void {
    const id = fieldId(field);
    const edits = { ...this.snapshot.edits };
    const saved = this.snapshot.saved ? settingValue(this.snapshot.saved, field.section, field.key) : undefined;
    if (value === saved) delete edits[id];
    else edits[id] = value;
    this.set({ edits, problems: checkEdits(edits) });
  }

  discard(): void {
    this.set({ edits: {}, problems: {}, error: null });
  }

  hasEdits(): boolean {
    return Object.keys(this.snapshot.edits).length > 0;
  }

  // Sends the saved record with the edits; nothing is sent while an edit
  // fails its check or before the record has loaded. True once saved.
  async save(): Promise<boolean> {
    if (this.busy() || !this.snapshot.saved) return false;
    const problems = checkEdits(this.snapshot.edits);
    const record = editedRecord(this.snapshot.saved, this.snapshot.edits);
    if (!record || Object.keys(problems).length > 0) {
      this.set({ problems });
      return false;
    }
    this.set({ phase: "saving", error: null });
    try {
      this.replied(await this.send("update_settings", { settings: record }), "update_settings", false);
    } catch (error) {
      this.set({ phase: "idle", error: errorText(error) });
    }
    return this.snapshot.error === null && this.snapshot.phase === "idle" && !this.hasEdits();
  }

  // Every setting back to its default, also those the sheet does not show.
  async reset(): Promise<boolean> {
    if (this.busy()) return false;
    this.set({ phase: "resetting", error: null });
    try {
      this.replied(await this.send("reset_settings"), "reset_settings", false);
    } catch (error) {
      this.set({ phase: "idle", error: errorText(error) });
    }
    return this.snapshot.error === null;
  }
}

export const settingsStore = new SettingsStore();
