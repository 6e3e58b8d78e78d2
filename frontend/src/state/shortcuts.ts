// The workbench's keyboard shortcuts: one table that both the key handling
// and the "Keyboard" help read, so the help lists exactly what works.
export type ShortcutAction =
  | "run"
  | "run-script"
  | "cancel"
  | "new-tab"
  | "close-tab"
  | "next-tab"
  | "previous-tab"
  | "help"
  | "settings";

export interface Shortcut {
  action: ShortcutAction;
  keys: string[];
  description: string;
}

export const SHORTCUTS: Shortcut[] = [
  { action: "run", keys: ["Ctrl+Enter"], description: "Run the statement under the cursor, or the selection" },
  { action: "run-script", keys: ["Ctrl+Shift+Enter"], description: "Run the whole script" },
  { action: "cancel", keys: ["Escape"], description: "Cancel the running query" },
  { action: "new-tab", keys: ["Ctrl+T"], description: "Open a new editor tab" },
  { action: "close-tab", keys: ["Ctrl+W"], description: "Close the active tab (cancels its running query)" },
  { action: "next-tab", keys: ["Ctrl+Tab", "Ctrl+Page Down"], description: "Show the next tab" },
  { action: "previous-tab", keys: ["Ctrl+Shift+Tab", "Ctrl+Page Up"], description: "Show the previous tab" },
  { action: "settings", keys: ["Ctrl+,"], description: "Open the settings" },
  { action: "help", keys: ["F1"], description: "Show this list" },
];

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// The action of a key press, or null. Ctrl and Cmd count alike; Alt never
// combines (AltGr, which types characters, arrives as Ctrl+Alt).
export function shortcutFor(press: KeyPress): ShortcutAction | null {
  if (press.altKey) return null;
  const mod = press.ctrlKey || press.metaKey;
  const key = press.key;
  if (!mod) {
    if (press.shiftKey) return null;
    if (key === "Escape") return "cancel";
    if (key === "F1") return "help";
    return null;
  }
  if (key === "Enter") return press.shiftKey ? "run-script" : "run";
  if (key === "Tab") return press.shiftKey ? "previous-tab" : "next-tab";
  if (press.shiftKey) return null;
  if (key === "PageDown") return "next-tab";
  if (key === "PageUp") return "previous-tab";
  const letter = key.toLowerCase();
  if (letter === "t") return "new-tab";
  if (letter === "w") return "close-tab";
  if (key === ",") return "settings";
  return null;
}
