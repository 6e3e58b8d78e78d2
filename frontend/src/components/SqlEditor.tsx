// One CodeMirror SQL editor. Its colours come from the page's theme
// variables, so it follows light and dark without being rebuilt.
import { closeCompletion, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { MariaSQL, MySQL, PostgreSQL, sql, SQLite, StandardSQL, type SQLDialect } from "@codemirror/lang-sql";
import { indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { Compartment, EditorState, Prec, StateEffect, StateField, type Extension } from "@codemirror/state";
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  keymap,
  placeholder,
  Decoration,
  type DecorationSet,
} from "@codemirror/view";
import { useEffect, useMemo, useRef } from "react";
import { editorPreferences } from "./settings/editorPreferences";
import { syntaxColors } from "./settings/syntaxColors";
import { settingsStore } from "../state/settings";
import { dropRunStore, registerEditorRunner, runStore, type ErrorMark } from "../state/sqlRun";
import { cancelRun, completionNames, profileEngine, runSql } from "../state/sqlRunner";
import { tabPersistence } from "../state/tabStateLive";
import type { CompletionSnapshot, PreparedSqlPlan, SqlExecutionScope } from "../bridge/sqlRunTypes";
import { dropTransactionStore, keepTransactionStore, transactionStore } from "../state/transaction";
import { TransactionBar } from "./sqlrun/TransactionBar";

// The dialect CodeMirror highlights and completes for an engine.
export function engineDialect(engine: string | null): SQLDialect {
  if (engine === "postgres" || engine === "postgresql") return PostgreSQL;
  if (engine === "mysql") return MySQL;
  if (engine === "mariadb") return MariaSQL;
  if (engine === "sqlite") return SQLite;
  return StandardSQL;
}

function completionSchema(snapshot: CompletionSnapshot | null): Record<string, string[]> {
  const schema: Record<string, string[]> = {};
  for (const relation of snapshot?.relations ?? []) schema[relation.name] = relation.columns.map((c) => c.name);
  return schema;
}

// The error marks of the last run, drawn as decorations.
const setMarks = StateEffect.define<ErrorMark[]>();
const errorMarkField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, transaction) {
    marks = marks.map(transaction.changes);
    for (const effect of transaction.effects) {
      if (effect.is(setMarks)) {
        const length = transaction.state.doc.length;
        marks = Decoration.set(
          effect.value
            .filter((m) => m.from < length || m.to > m.from)
            .map((m) => {
              const from = Math.min(m.from, length);
              const to = Math.min(Math.max(m.to, from + 1), length);
              const mark = Decoration.mark({ class: "orvane-error-mark", attributes: { title: m.message } });
              return to > from ? mark.range(from, to) : null;
            })
            .filter((range) => range !== null),
          true,
        );
      }
    }
    return marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

const editorTheme = EditorView.theme({
  "&": { height: "100%", color: "var(--orvane-text)", backgroundColor: "var(--orvane-editor)" },
  ".cm-scroller": {
    fontFamily: "var(--orvane-editor-font, var(--orvane-mono))",
    fontSize: "var(--orvane-editor-font-size, 13px)",
    lineHeight: "var(--orvane-editor-line-height, 1.5)",
  },
  ".cm-content": { caretColor: "var(--orvane-text)" },
  ".cm-gutters": {
    backgroundColor: "var(--orvane-editor)",
    color: "var(--orvane-muted)",
    borderRight: "1px solid var(--orvane-border)",
  },
  ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "var(--orvane-active-line)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": { backgroundColor: "var(--orvane-selection)" },
  ".cm-placeholder": { color: "var(--orvane-muted)" },
  ".orvane-error-mark": {
    textDecoration: "underline wavy var(--orvane-status-failed)",
    backgroundColor: "color-mix(in srgb, var(--orvane-status-failed) 22%, transparent)",
  },
});

// Asks inline (a bar above the results) whether to run high-risk statements.
export type ConfirmRun = (plan: PreparedSqlPlan, sql: string) => Promise<boolean>;

export function SqlEditor({
  label,
  title,
  tabId,
  profileId,
  confirm,
}: {
  label: string;
  // The tab's title, as quit reasons name the editor.
  title?: string;
  tabId?: string;
  profileId?: string | null;
  confirm?: ConfirmRun;
}) {
  const host = useRef<HTMLDivElement>(null);
  // The editor's transaction (an editor with a connection only).
  const transaction = useMemo(
    () => (tabId && profileId ? transactionStore(tabId, profileId, title ?? label) : null),
    [tabId, profileId],
  );
  if (transaction && title) transaction.label = title;
  // A closed tab's transaction state goes with it.
  useEffect(() => {
    if (!transaction) return;
    keepTransactionStore(transaction);
    return () => dropTransactionStore(transaction.tabId);
  }, [transaction]);

  useEffect(() => {
    const language = new Compartment();
    const preferences = new Compartment();
    const store = tabId ? runStore(tabId) : null;
    let engine: string | null = null;
    const run = (scope: SqlExecutionScope) => (view: EditorView) => {
      if (!store || !tabId || !profileId) return false;
      closeCompletion(view);
      const doc = view.state.doc.toString();
      const selection = view.state.selection.main;
      let text = doc;
      let base = 0;
      if (scope === "currentStatement" && !selection.empty) scope = "selection";
      if (scope === "selection") {
        text = doc.slice(selection.from, selection.to);
        base = selection.from;
      }
      void runSql(store, {
        tabId,
        profileId,
        sql: text,
        base,
        docLength: doc.length,
        scope,
        cursorOffset: scope === "currentStatement" ? selection.head : undefined,
        confirm: confirm ?? (async () => false),
        transaction: transaction ?? undefined,
      });
      return true;
    };
    const runKeys = Prec.highest(
      keymap.of([
        { key: "Mod-Shift-Enter", run: run("script") },
        { key: "Mod-Enter", run: run("currentStatement") },
      ]),
    );
    const languageFor = (snapshot: CompletionSnapshot | null): Extension =>
      sql({ dialect: engineDialect(engine), upperCaseKeywords: true, schema: completionSchema(snapshot) });
    // A restored tab starts with its saved text and selection; every change
    // is reported for the next start.
    const saved = tabId ? tabPersistence.contentOf(tabId) : undefined;
    const keep = EditorView.updateListener.of((update) => {
      if (!tabId || !(update.docChanged || update.selectionSet)) return;
      const main = update.state.selection.main;
      tabPersistence.noteEditor(tabId, { text: update.state.doc.toString(), anchor: main.anchor, head: main.head });
    });
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: saved?.text ?? "",
        selection: saved ? { anchor: saved.anchor, head: saved.head } : undefined,
        extensions: [
          keep,
          preferences.of(editorPreferences(settingsStore.get().saved)),
          history(),
          drawSelection(),
          indentOnInput(),
          highlightActiveLine(),
          syntaxHighlighting(syntaxColors, { fallback: true }),
          language.of(languageFor(null)),
          errorMarkField,
          runKeys,
          placeholder("Write SQL here"),
          keymap.of([...defaultKeymap, ...historyKeymap, ...completionKeymap, indentWithTab]),
          editorTheme,
          EditorView.contentAttributes.of({ "aria-label": label }),
        ],
      }),
    });
    const unfollowSettings = settingsStore.onApplied((record) =>
      view.dispatch({ effects: preferences.reconfigure(editorPreferences(record)) }),
    );
    const unregister = tabId ? registerEditorRunner(tabId, (scope) => run(scope)(view)) : undefined;
    let alive = true;
    let completedGeneration: string | null = null;
    const loadCompletion = async (generation: string | null) => {
      if (!profileId || !tabId || engine === null) return;
      const snapshot = await completionNames(engine, profileId, tabId, generation);
      if (alive && snapshot) view.dispatch({ effects: language.reconfigure(languageFor(snapshot)) });
    };
    if (profileId) {
      void profileEngine(profileId).then((found) => {
        if (!alive) return;
        engine = found;
        view.dispatch({ effects: language.reconfigure(languageFor(null)) });
        if (engine !== "sqlite") void loadCompletion(null);
      });
    }
    let shownMarks: ErrorMark[] | null = null;
    const unsubscribe = store?.subscribe(() => {
      if (store.marks !== shownMarks) {
        shownMarks = store.marks;
        view.dispatch({ effects: setMarks.of(store.marks) });
      }
      // SQLite completes from the tab's own session, known once it has run.
      if (engine === "sqlite" && store.generation && store.generation !== completedGeneration && !store.running) {
        completedGeneration = store.generation;
        void loadCompletion(store.generation);
      }
    });
    return () => {
      alive = false;
      unfollowSettings();
      unsubscribe?.();
      unregister?.();
      view.destroy();
      // A closed tab stops its run and lets its rows go.
      if (store && tabId) {
        store.confirmation?.answer(false);
        void cancelRun(store);
        dropRunStore(tabId);
      }
    };
    // The editor is made once per tab; its label is the tab's first title.
  }, []);

  return (
    <div className="orvane-editor-frame">
      {transaction && <TransactionBar store={transaction} />}
      <div className="orvane-editor" ref={host} />
    </div>
  );
}
