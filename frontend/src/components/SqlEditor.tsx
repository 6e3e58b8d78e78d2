// One CodeMirror SQL editor. Its colours come from the page's theme
// variables, so it follows light and dark without being rebuilt.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { sql, StandardSQL } from "@codemirror/lang-sql";
import { bracketMatching, defaultHighlightStyle, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  placeholder,
} from "@codemirror/view";
import { useEffect, useRef } from "react";

const editorTheme = EditorView.theme({
  "&": { height: "100%", color: "var(--orvane-text)", backgroundColor: "var(--orvane-editor)" },
  ".cm-scroller": { fontFamily: "var(--orvane-mono)", fontSize: "13px", lineHeight: "1.5" },
  ".cm-content": { caretColor: "var(--orvane-text)" },
  ".cm-gutters": {
    backgroundColor: "var(--orvane-editor)",
    color: "var(--orvane-muted)",
    borderRight: "1px solid var(--orvane-border)",
  },
  ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "var(--orvane-active-line)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": { backgroundColor: "var(--orvane-selection)" },
  ".cm-placeholder": { color: "var(--orvane-muted)" },
});

export function SqlEditor({ label }: { label: string }) {
  const host = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: "",
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          history(),
          drawSelection(),
          indentOnInput(),
          bracketMatching(),
          closeBrackets(),
          autocompletion(),
          highlightActiveLine(),
          syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          sql({ dialect: StandardSQL, upperCaseKeywords: true }),
          placeholder("Write SQL here"),
          keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap, ...completionKeymap, indentWithTab]),
          editorTheme,
          EditorView.contentAttributes.of({ "aria-label": label }),
        ],
      }),
    });
    return () => view.destroy();
    // The editor is made once per tab; its label is the tab's first title.
  }, []);

  return <div className="orvane-editor" ref={host} />;
}
