// The SQL editor's syntax colours, one set per theme: the colours are page
// variables (syntaxColors.css), so the editor follows a theme change without
// being rebuilt, and keywords, strings and comments stay readable on the
// dark background too.
import { HighlightStyle } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import "./syntaxColors.css";

export const syntaxColors = HighlightStyle.define([
  { tag: tags.meta, color: "var(--orvane-syntax-meta)" },
  { tag: tags.link, textDecoration: "underline" },
  { tag: tags.heading, textDecoration: "underline", fontWeight: "bold" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strong, fontWeight: "bold" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
  { tag: tags.keyword, color: "var(--orvane-syntax-keyword)" },
  { tag: [tags.atom, tags.bool, tags.url, tags.contentSeparator, tags.labelName], color: "var(--orvane-syntax-atom)" },
  { tag: [tags.literal, tags.inserted], color: "var(--orvane-syntax-literal)" },
  { tag: [tags.string, tags.deleted], color: "var(--orvane-syntax-string)" },
  { tag: [tags.regexp, tags.escape, tags.special(tags.string)], color: "var(--orvane-syntax-escape)" },
  { tag: [tags.definition(tags.variableName), tags.definition(tags.propertyName)], color: "var(--orvane-syntax-definition)" },
  { tag: tags.local(tags.variableName), color: "var(--orvane-syntax-local)" },
  { tag: [tags.typeName, tags.namespace, tags.className], color: "var(--orvane-syntax-type)" },
  { tag: [tags.special(tags.variableName), tags.macroName], color: "var(--orvane-syntax-special)" },
  { tag: tags.comment, color: "var(--orvane-syntax-comment)" },
  { tag: tags.invalid, color: "var(--orvane-syntax-invalid)" },
]);
