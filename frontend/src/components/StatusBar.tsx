// The status bar along the bottom edge. Its colour tells whether the back end
// answered: grey while asking, green once it has, red when it did not.
import { SettingsButton } from "./settings/SettingsButton";
import { RunFacts } from "./sqlrun/RunFacts";
import { TransactionFacts } from "./sqlrun/TransactionBar";

export type LinkState = { state: "pending" } | { state: "ok"; product: string } | { state: "failed"; message: string };

export function StatusBar({
  link,
  connection,
  tabId = null,
  onOpenSettings,
  onKeyboardHelp,
}: {
  link: LinkState;
  connection: string | null;
  tabId?: string | null;
  onOpenSettings?: () => void;
  onKeyboardHelp?: () => void;
}) {
  return (
    <footer className="orvane-status" data-status={link.state} role="status">
      <span className="orvane-status__item">
        {link.state === "pending" && "Connecting to the back end…"}
        {link.state === "ok" && link.product}
        {link.state === "failed" && `The back end did not answer: ${link.message}`}
      </span>
      <span className="orvane-status__item">{connection ?? "No connection"}</span>
      <TransactionFacts tabId={tabId} />
      <RunFacts tabId={tabId} />
      {onOpenSettings && <SettingsButton onOpen={onOpenSettings} />}
      {onKeyboardHelp && (
        <button type="button" className="orvane-status__keys" title="Keyboard shortcuts (F1)" onClick={onKeyboardHelp}>
          Keyboard
        </button>
      )}
    </footer>
  );
}
