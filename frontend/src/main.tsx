// The entry chunk: applies the theme rules again, loads the settings (which
// may change the theme and are kept for the boot script), renders the workbench into
// #app, asks the back end for its system information (the status bar shows
// the answer) and then asks the shell to reveal the window.
//
// A quit that the shell holds back ("request-application-quit") is handled
// by state/quitLive (the quit confirmation).
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { call, errorText, type SystemInfo } from "./bridge/commands";
import type { LinkState } from "./components/StatusBar";
import { startSettings } from "./state/settingsWindow";
import { followThemePreference, readThemePreference, THEME_PREFERENCE_KEY } from "./state/theme";
import "./index.css";

function followTheme() {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(THEME_PREFERENCE_KEY);
  } catch {
    stored = null;
  }
  followThemePreference(readThemePreference(stored));
}

function isSystemInfo(value: unknown): value is SystemInfo {
  const info = value as SystemInfo | null;
  return (
    info !== null &&
    typeof info === "object" &&
    typeof info.appName === "string" &&
    info.appName !== "" &&
    typeof info.appVersion === "string" &&
    info.appVersion !== ""
  );
}

function Root() {
  const [link, setLink] = useState<LinkState>({ state: "pending" });

  useEffect(() => {
    document.documentElement.classList.add("orvane-boot-ready");
    let active = true;
    (async () => {
      try {
        const info: unknown = await call("get_system_info");
        if (!isSystemInfo(info)) throw `unexpected system information: ${JSON.stringify(info)}`;
        if (active) setLink({ state: "ok", product: `${info.appName} ${info.appVersion}` });
      } catch (error) {
        if (active) setLink({ state: "failed", message: errorText(error) });
      }
      try {
        await call("reveal_main_window", {});
      } catch {
        // Until the shell has the reveal command it shows the window itself
        // once the page has loaded.
      }
    })();
    return () => {
      active = false;
    };
  }, []);

  return <App link={link} />;
}

followTheme();
startSettings();
createRoot(document.getElementById("app")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
