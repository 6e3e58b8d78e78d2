// The SQL editor's behaviour from the settings record: line numbers, line
// wrapping, tab width, completion while typing, closing brackets and quotes,
// bracket highlighting. Its look (font, size, line height) comes from page
// variables (state/settingsWindow.ts).
import { autocompletion, closeBrackets, closeBracketsKeymap } from "@codemirror/autocomplete";
import { bracketMatching, indentUnit } from "@codemirror/language";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";
import { settingValue, type SettingsRecord } from "../../state/settings";

export function editorPreferences(record: SettingsRecord | null): Extension[] {
  const flag = (key: string, fallback: boolean) => {
    const value = record ? settingValue(record, "sqlEditor", key) : undefined;
    return typeof value === "boolean" ? value : fallback;
  };
  const stored = record ? settingValue(record, "sqlEditor", "tabSize") : undefined;
  const tabSize = typeof stored === "number" && Number.isInteger(stored) && stored >= 1 && stored <= 8 ? stored : 2;
  const extensions: Extension[] = [
    EditorState.tabSize.of(tabSize),
    indentUnit.of(" ".repeat(tabSize)),
    autocompletion({ activateOnTyping: flag("automaticSqlCompletions", true) }),
  ];
  if (flag("lineNumbers", true)) extensions.push(lineNumbers(), highlightActiveLineGutter());
  if (flag("wordWrap", true)) extensions.push(EditorView.lineWrapping);
  if (flag("autoCloseBracketsQuotes", true)) extensions.push(closeBrackets(), keymap.of(closeBracketsKeymap));
  if (flag("bracketMatching", true)) extensions.push(bracketMatching());
  return extensions;
}
