// The preference the front end stores is the one the boot script picks on
// the next start, before the first paint: the real boot script runs here
// against a stand-in page.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { readThemePreference, resolveTheme, THEME_PREFERENCE_KEY, themePreferenceText, type ThemePreference } from "./theme";

const bootScript = readFileSync(fileURLToPath(new URL("../../public/boot-theme.js", import.meta.url)), "utf8");

function bootTheme(stored: string | null, desktopDark: boolean) {
  const attributes = new Map<string, string>();
  const root = {
    style: { colorScheme: "" },
    setAttribute: (name: string, value: string) => attributes.set(name, value),
  };
  const themeColor = { content: "", setAttribute: (_: string, value: string) => (themeColor.content = value) };
  runInNewContext(bootScript, {
    window: {
      localStorage: { getItem: (key: string) => (key === THEME_PREFERENCE_KEY ? stored : null) },
      matchMedia: () => ({ matches: desktopDark }),
    },
    document: { documentElement: root, querySelector: () => themeColor },
  });
  return { theme: attributes.get("data-theme"), colorScheme: root.style.colorScheme, themeColor: themeColor.content };
}

describe("the stored theme preference at the next start", () => {
  it.each([
    ["dark", false, "dark"],
    ["dark", true, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as [ThemePreference, boolean, string][])("%s with a dark desktop %s: %s from the first paint", (preference, desktopDark, theme) => {
    const text = themePreferenceText(preference);
    expect(readThemePreference(text)).toBe(preference);
    expect(resolveTheme(readThemePreference(text), desktopDark)).toBe(theme);
    expect(bootTheme(text, desktopDark)).toEqual({
      theme,
      colorScheme: theme,
      themeColor: theme === "dark" ? "#0a0a0b" : "#f5f5f3",
    });
  });

  it.each([
    ['{"version":2,"preference":"dark"}'],
    ['{"version":1,"preference":"Dark"}'],
    ["dark"],
    [null],
  ])("%j is no preference: the desktop decides", (stored) => {
    expect(bootTheme(stored, false).theme).toBe("light");
    expect(readThemePreference(stored)).toBe("system");
  });
});
