// The settings sheet: a panel over the right side of the workbench, opened
// with Ctrl+, or the gear button of the status bar. It edits a draft of the
// settings record; nothing is stored until Save, and closing (Escape, Close,
// Cancel) drops the draft. The theme shows at once while it is picked and
// goes back if the draft is dropped. Problems of a value are shown next to
// it; the back end's errors above the buttons, as it words them.
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import {
  fieldId,
  SETTING_FIELDS,
  SETTING_GROUPS,
  settingsStore,
  themeOf,
  type SettingField,
  type SettingsStore,
} from "../../state/settings";
import { followThemePreference, type ThemePreference } from "../../state/theme";
import "./SettingsSheet.css";

const controlId = (field: SettingField) => `orvane-setting-${field.section}-${field.key}`;

function FieldControl({
  field,
  value,
  problem,
  disabled,
  onChange,
}: {
  field: SettingField;
  value: unknown;
  problem: string | undefined;
  disabled: boolean;
  onChange: (value: unknown) => void;
}) {
  const id = controlId(field);
  const rule = field.rule;
  const described = [field.help ? `${id}-help` : null, problem ? `${id}-problem` : null].filter(Boolean).join(" ") || undefined;
  let control;
  if (rule.kind === "flag") {
    return (
      <div className="orvane-settings__field orvane-settings__field--flag">
        <label htmlFor={id}>
          <input
            id={id}
            type="checkbox"
            checked={value === true}
            disabled={disabled}
            aria-describedby={described}
            onChange={(event) => onChange(event.target.checked)}
          />
          {field.label}
        </label>
        {field.help && (
          <p className="orvane-settings__help" id={`${id}-help`}>
            {field.help}
          </p>
        )}
        {problem && (
          <p className="orvane-settings__problem" id={`${id}-problem`}>
            {problem}
          </p>
        )}
      </div>
    );
  }
  if (rule.kind === "choice") {
    return (
      <fieldset className="orvane-settings__field orvane-settings__choices" id={id} aria-describedby={described} disabled={disabled}>
        <legend>{field.label}</legend>
        {rule.options.map((option) => (
          <label key={option.value} className="orvane-settings__choice" data-checked={value === option.value}>
            <input
              type="radio"
              name={id}
              value={option.value}
              checked={value === option.value}
              onChange={() => onChange(option.value)}
            />
            {option.label}
          </label>
        ))}
        {problem && (
          <p className="orvane-settings__problem" id={`${id}-problem`}>
            {problem}
          </p>
        )}
      </fieldset>
    );
  }
  if (rule.kind === "oneOf") {
    const listed = rule.options.some((option) => option.value === value);
    control = (
      <select
        id={id}
        value={listed ? String(value) : ""}
        disabled={disabled}
        aria-describedby={described}
        onChange={(event) => onChange(Number(event.target.value))}
      >
        {!listed && <option value="">{String(value ?? "")}</option>}
        {rule.options.map((option) => (
          <option key={option.value} value={String(option.value)}>
            {option.label}
          </option>
        ))}
      </select>
    );
  } else if (rule.kind === "range") {
    control = (
      <span className="orvane-settings__number">
        <input
          id={id}
          type="number"
          inputMode="numeric"
          min={rule.min}
          max={rule.max}
          step={1}
          value={value === undefined || value === null ? "" : String(value)}
          disabled={disabled}
          aria-invalid={problem ? true : undefined}
          aria-describedby={described}
          onChange={(event) => onChange(event.target.value)}
        />
        <span className="orvane-settings__unit">{rule.unit}</span>
      </span>
    );
  } else {
    control = (
      <input
        id={id}
        type="text"
        value={typeof value === "string" ? value : ""}
        disabled={disabled}
        spellCheck={false}
        aria-invalid={problem ? true : undefined}
        aria-describedby={described}
        onChange={(event) => onChange(event.target.value)}
      />
    );
  }
  return (
    <div className="orvane-settings__field" data-problem={problem ? "true" : undefined}>
      <label htmlFor={id}>{field.label}</label>
      {control}
      {field.help && (
        <p className="orvane-settings__help" id={`${id}-help`}>
          {field.help}
        </p>
      )}
      {problem && (
        <p className="orvane-settings__problem" id={`${id}-problem`}>
          {problem}
        </p>
      )}
    </div>
  );
}

export default function SettingsSheet({ onClose, store = settingsStore }: { onClose: () => void; store?: SettingsStore }) {
  const snapshot = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.get(),
  );
  const sheet = useRef<HTMLElement>(null);
  const [confirmReset, setConfirmReset] = useState(false);
  const [savedNote, setSavedNote] = useState<string | null>(null);

  // Load now when the start-up load failed or has not answered yet.
  useEffect(() => {
    if (!store.get().saved) void store.load();
    const opener = document.activeElement as HTMLElement | null;
    const first = sheet.current?.querySelector<HTMLElement>("input, select, button");
    first?.focus();
    return () => opener?.focus?.();
  }, [store]);

  // The theme of the draft, shown at once.
  const themeField = SETTING_FIELDS.find((field) => fieldId(field) === "appearance.theme")!;
  const draftTheme = store.value(themeField);
  useEffect(() => {
    if (draftTheme === "light" || draftTheme === "dark" || draftTheme === "system") {
      followThemePreference(draftTheme as ThemePreference);
    }
  }, [draftTheme]);

  const close = () => {
    store.discard();
    // Back to the saved theme (with no record loaded nothing could be
    // picked, and the boot script's theme stays).
    const saved = store.get().saved;
    if (saved) followThemePreference(themeOf(saved));
    onClose();
  };

  const busy = snapshot.phase !== "idle";
  const editCount = Object.keys(snapshot.edits).length;
  const problemCount = Object.keys(snapshot.problems).length;

  const save = async () => {
    setSavedNote(null);
    if (await store.save()) setSavedNote("Saved.");
  };
  const reset = async () => {
    setConfirmReset(false);
    setSavedNote(null);
    if (await store.reset()) setSavedNote("Every setting is back to its default.");
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (confirmReset) setConfirmReset(false);
      else close();
      return;
    }
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void save();
      return;
    }
    // The workbench's shortcuts (new tab, close tab...) do not act behind
    // the sheet.
    if (event.ctrlKey || event.metaKey || event.altKey) event.nativeEvent.stopPropagation();
    // Tab stays inside the sheet.
    if (event.key === "Tab" && sheet.current) {
      const focusable = [...sheet.current.querySelectorAll<HTMLElement>("input, select, button, [tabindex='0']")].filter(
        (element) => !(element as HTMLInputElement).disabled && element.offsetParent !== null,
      );
      if (focusable.length === 0) return;
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };

  return (
    <div className="orvane-settings__backdrop" onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <section
        ref={sheet}
        className="orvane-settings"
        role="dialog"
        aria-modal="true"
        aria-labelledby="orvane-settings-title"
        data-phase={snapshot.phase}
        onKeyDown={onKeyDown}
      >
        <header className="orvane-settings__header">
          <h2 id="orvane-settings-title">Settings</h2>
          <button type="button" className="orvane-button orvane-settings__close" aria-label="Close settings" onClick={close}>
            ✕
          </button>
        </header>
        <div className="orvane-settings__body">
          {!snapshot.saved && snapshot.phase === "loading" && <p className="orvane-settings__note">Loading the settings…</p>}
          {snapshot.saved &&
            SETTING_GROUPS.map((group) => (
              <section key={group.id} className="orvane-settings__group" aria-labelledby={`orvane-settings-group-${group.id}`}>
                <h3 id={`orvane-settings-group-${group.id}`}>{group.title}</h3>
                {group.fields.map((field) => (
                  <FieldControl
                    key={fieldId(field)}
                    field={field}
                    value={store.value(field)}
                    problem={snapshot.problems[fieldId(field)]}
                    disabled={busy}
                    onChange={(value) => {
                      setSavedNote(null);
                      store.edit(field, value);
                    }}
                  />
                ))}
              </section>
            ))}
        </div>
        <footer className="orvane-settings__footer">
          {snapshot.error && (
            <p className="orvane-settings__error" role="alert">
              {snapshot.error}
            </p>
          )}
          <p className="orvane-settings__note" aria-live="polite">
            {busy && snapshot.phase === "saving" && "Saving…"}
            {busy && snapshot.phase === "resetting" && "Resetting…"}
            {!busy && problemCount > 0 && "Correct the marked values to save."}
            {!busy && problemCount === 0 && editCount > 0 && `${editCount} unsaved change${editCount === 1 ? "" : "s"}: Save keeps them, closing drops them.`}
            {!busy && problemCount === 0 && editCount === 0 && (savedNote ?? "Changes are kept once you save them.")}
          </p>
          {confirmReset ? (
            <div className="orvane-settings__buttons" role="group" aria-label="Reset every setting">
              <span>Reset every setting, also those not shown here, to its default?</span>
              <button type="button" className="orvane-button" onClick={() => setConfirmReset(false)} autoFocus>
                Keep my settings
              </button>
              <button type="button" className="orvane-button orvane-button--danger" onClick={() => void reset()}>
                Reset all
              </button>
            </div>
          ) : (
            <div className="orvane-settings__buttons">
              <button
                type="button"
                className="orvane-button"
                disabled={busy || !snapshot.saved}
                onClick={() => setConfirmReset(true)}
              >
                Reset to defaults…
              </button>
              <span className="orvane-settings__spacer" />
              <button type="button" className="orvane-button" onClick={close}>
                {editCount > 0 ? "Cancel" : "Close"}
              </button>
              <button
                type="button"
                className="orvane-button orvane-button--primary"
                disabled={busy || editCount === 0 || problemCount > 0}
                onClick={() => void save()}
              >
                Save
              </button>
            </div>
          )}
        </footer>
      </section>
    </div>
  );
}
