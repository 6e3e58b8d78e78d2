// The gear button that opens the settings sheet.
import "./SettingsButton.css";

export function SettingsButton({ onOpen }: { onOpen: () => void }) {
  return (
    <button type="button" className="orvane-status__settings" title="Settings (Ctrl+,)" aria-label="Settings" onClick={onOpen}>
      ⚙
    </button>
  );
}
