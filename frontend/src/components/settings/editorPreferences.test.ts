// The editor state a settings record gives.
import { indentUnit } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { describe, expect, it, vi } from "vitest";
import type { SettingsRecord } from "../../state/settings";

vi.mock("../../bridge/commands", () => ({ call: async () => null, errorText: String }));
const { editorPreferences } = await import("./editorPreferences");

function stateFor(sqlEditor: Record<string, unknown> | null) {
  const record: SettingsRecord | null = sqlEditor ? { version: 4, sqlEditor } : null;
  const state = EditorState.create({ extensions: editorPreferences(record) });
  const classes = state.facet(EditorView.contentAttributes).map((attributes) => (typeof attributes === "function" ? "" : attributes.class ?? ""));
  return { tabSize: state.tabSize, indent: state.facet(indentUnit), wraps: classes.includes("cm-lineWrapping") };
}

describe("the editor's preferences from the settings", () => {
  it.each([
    ["defaults before the record has loaded", null, { tabSize: 2, indent: "  ", wraps: true }],
    ["a tab width of 4, no wrapping", { tabSize: 4, wordWrap: false }, { tabSize: 4, indent: "    ", wraps: false }],
    ["an out-of-range tab width counts as the default", { tabSize: 40, wordWrap: true }, { tabSize: 2, indent: "  ", wraps: true }],
    ["a non-boolean flag counts as the default", { tabSize: 8, wordWrap: "off" }, { tabSize: 8, indent: "        ", wraps: true }],
  ])("%s", (_, sqlEditor, expected) => {
    expect(stateFor(sqlEditor)).toEqual(expected);
  });
});
