// The theme rules of the boot script, applied again once the front end has
// loaded: a stored preference of version 1 ("light", "dark" or "system")
// wins; "system" follows the desktop's dark-mode setting.

export type ThemePreference = "light" | "dark" | "system";
export type Theme = "light" | "dark";

export const THEME_PREFERENCE_KEY = "orvane.theme-preference";

export function readThemePreference(stored: string | null): ThemePreference {
  if (stored === null) return "system";
  try {
    const value: unknown = JSON.parse(stored);
    if (value === null || typeof value !== "object" || Array.isArray(value)) return "system";
    const record = value as { version?: unknown; preference?: unknown };
    if (record.version !== 1) return "system";
    const preference = record.preference;
    return preference === "light" || preference === "dark" || preference === "system" ? preference : "system";
  } catch {
    return "system";
  }
}

export function resolveTheme(preference: ThemePreference, desktopPrefersDark: boolean): Theme {
  if (preference === "system") return desktopPrefersDark ? "dark" : "light";
  return preference;
}

export function applyTheme(root: HTMLElement, theme: Theme): void {
  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme;
  const themeColor = root.ownerDocument.querySelector('meta[name="theme-color"]');
  if (themeColor) themeColor.setAttribute("content", theme === "dark" ? "#0a0a0b" : "#f5f5f3");
}

// The stored form of a preference, as readThemePreference and the boot
// script read it.
export function themePreferenceText(preference: ThemePreference): string {
  return JSON.stringify({ version: 1, preference });
}

// The preference the window follows now; "system" keeps following the
// desktop's dark-mode setting as it changes.
let followed: ThemePreference = "system";
let desktopQuery: MediaQueryList | null | undefined;

function desktopPrefersDark(): boolean {
  if (desktopQuery === undefined) {
    try {
      desktopQuery = window.matchMedia("(prefers-color-scheme: dark)");
      desktopQuery.addEventListener("change", () => {
        if (followed === "system") applyTheme(document.documentElement, resolveTheme("system", desktopPrefersDark()));
      });
    } catch {
      desktopQuery = null;
    }
  }
  return desktopQuery?.matches ?? false;
}

export function followThemePreference(preference: ThemePreference): void {
  followed = preference;
  applyTheme(document.documentElement, resolveTheme(preference, desktopPrefersDark()));
}

// Follows `preference` and keeps it for the boot script's next start, so the
// first frame already has the theme.
export function rememberThemePreference(preference: ThemePreference): void {
  followThemePreference(preference);
  try {
    window.localStorage.setItem(THEME_PREFERENCE_KEY, themePreferenceText(preference));
  } catch {
    // No storage: the next start follows the desktop until the settings load.
  }
}
