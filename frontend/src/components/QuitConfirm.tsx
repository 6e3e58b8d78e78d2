// The quit confirmation: a sheet over the workbench listing what quitting
// would lose, with Quit and Cancel. Enter quits (unless Cancel has the
// focus), Escape cancels, Tab stays inside the sheet. A refusal of the back
// end (SQL still running, an open transaction) is shown in the sheet as it
// is worded.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { quitFlow } from "../state/quitLive";
import { trapTab } from "./focusTrap";
import "./QuitConfirm.css";

export function QuitConfirm() {
  const sheet = useSyncExternalStore(quitFlow.subscribe, quitFlow.get);
  const quitButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const opener = useRef<Element | null>(null);

  useEffect(() => {
    if (!sheet.open) return;
    opener.current = document.activeElement;
    quitButton.current?.focus();
    return () => {
      const back = opener.current as HTMLElement | null;
      if (back && document.contains(back)) back.focus?.();
    };
  }, [sheet.open]);

  if (!sheet.open) return null;
  return (
    <div
      className="orvane-quit__backdrop"
      // A click beside the sheet leaves the focus in it.
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) event.preventDefault();
      }}
    >
      <div
        className="orvane-quit"
        role="dialog"
        aria-modal="true"
        aria-labelledby="orvane-quit-title"
        data-busy={sheet.busy}
        onKeyDown={(event) => {
          trapTab(event);
          if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            quitFlow.cancel();
          } else if (event.key === "Enter" && !event.ctrlKey && !event.metaKey && !event.altKey) {
            event.preventDefault();
            event.stopPropagation();
            if (document.activeElement === cancelButton.current) quitFlow.cancel();
            else void quitFlow.confirm();
          }
        }}
      >
        <h2 id="orvane-quit-title" className="orvane-quit__title">
          Quit Orvane?
        </h2>
        {sheet.reasons.length > 0 && (
          <ul className="orvane-quit__reasons">
            {sheet.reasons.map((reason, index) => (
              <li key={index}>{reason}</li>
            ))}
          </ul>
        )}
        {sheet.error && (
          <p className="orvane-quit__error" role="alert">
            {sheet.error}
          </p>
        )}
        {sheet.busy && <p className="orvane-quit__progress">Quitting…</p>}
        <div className="orvane-quit__buttons">
          <button
            type="button"
            ref={cancelButton}
            className="orvane-button"
            disabled={sheet.busy}
            onClick={() => quitFlow.cancel()}
          >
            Cancel
          </button>
          <button
            type="button"
            ref={quitButton}
            className="orvane-button orvane-quit__confirm"
            disabled={sheet.busy}
            onClick={() => void quitFlow.confirm()}
          >
            Quit
          </button>
        </div>
      </div>
    </div>
  );
}
