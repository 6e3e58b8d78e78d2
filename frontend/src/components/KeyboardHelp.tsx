// The "Keyboard" help: the shortcuts as a plain list, opened from the status
// bar or with F1; Escape or Close puts it away.
import { useEffect, useRef } from "react";
import { SHORTCUTS } from "../state/shortcuts";
import { trapTab } from "./focusTrap";
import "./KeyboardHelp.css";

export function KeyboardHelp({ onClose }: { onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    close.current?.focus();
    return () => {
      if (opener && document.contains(opener)) opener.focus?.();
    };
  }, []);
  return (
    <div
      className="orvane-keys"
      role="dialog"
      aria-modal="true"
      aria-label="Keyboard shortcuts"
      onKeyDown={(event) => {
        trapTab(event);
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          onClose();
        }
      }}
    >
      <h2 className="orvane-keys__title">Keyboard</h2>
      <dl className="orvane-keys__list">
        {SHORTCUTS.map((shortcut) => (
          <div key={shortcut.action} className="orvane-keys__row">
            <dt>{shortcut.keys.join(" or ")}</dt>
            <dd>{shortcut.description}</dd>
          </div>
        ))}
      </dl>
      <button type="button" ref={close} className="orvane-button" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
