// Makes the settings record take effect in the window: the theme (kept for
// the boot script too) and the SQL editor's look, which the editors read
// from the page's variables. Loaded once at start-up; every record the back
// end replies afterwards (save, reset) takes effect the same way.
import { settingsStore, settingValue, themeOf, type SettingsRecord, type SettingsStore } from "./settings";
import { rememberThemePreference } from "./theme";

// The editor's page variables a record gives; a value the record lacks
// leaves the stylesheet's default.
export function editorVariables(record: SettingsRecord): Record<string, string | null> {
  const fontSize = settingValue(record, "sqlEditor", "fontSize");
  const lineHeight = settingValue(record, "sqlEditor", "lineHeightPercent");
  const fontFamily = settingValue(record, "sqlEditor", "fontFamily");
  return {
    "--orvane-editor-font-size": typeof fontSize === "number" ? `${fontSize}px` : null,
    "--orvane-editor-line-height": typeof lineHeight === "number" ? String(lineHeight / 100) : null,
    "--orvane-editor-font": typeof fontFamily === "string" && fontFamily.trim() !== "" ? fontFamily : null,
  };
}

export function applySettings(record: SettingsRecord): void {
  rememberThemePreference(themeOf(record));
  const style = document.documentElement.style;
  for (const [name, value] of Object.entries(editorVariables(record))) {
    if (value === null) style.removeProperty(name);
    else style.setProperty(name, value);
  }
}

let started = false;

export function startSettings(store: SettingsStore = settingsStore): void {
  if (started) return;
  started = true;
  store.onApplied(applySettings);
  void store.load();
}
