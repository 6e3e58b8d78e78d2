// The entry chunk: applies the theme rules again, loads the settings (which
// may change the theme and are kept for the boot script), renders the
// workbench into #app, and once that first frame is painted asks the shell to
// reveal the window, marks the page ready ("orvane-ready") and starts loading
// the heavy views (editor, grids), which are chunks of their own. The back
// end's system information (the status bar shows the answer) is asked for at
// the same time.
//
// Start-up marks (performance.mark, read by the end-to-end timings):
//   orvane-entry-evaluated  this module's body starts (its imports are done)
//   orvane-first-render     React has committed the first render
//   orvane-ready            the frame holding the workbench has been painted
//
// A quit that the shell holds back ("request-application-quit") is handled
// by state/quitLive (the quit confirmation).
performance.mark("orvane-entry-evaluated");

import { StrictMode, useEffect, useLayoutEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { call, errorText, type SystemInfo } from "./bridge/commands";
import { preloadViews } from "./components/lazyViews";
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
    })();
    return () => {
      active = false;
    };
  }, []);

  return <App link={link} />;
}

// Once per page: right after the first commit (a layout effect runs before
// the browser paints), wait for the frame that shows it; the timeout inside
// the frame callback runs once that frame is painted. A hidden window (a
// background launch) draws no frame: then a moment later all the same, so
// the reveal is never held back by a frame that does not come.
const FRAME_WAIT_LIMIT_MS = 200;
let shown = false;
function afterFirstRender() {
  if (shown) return;
  shown = true;
  performance.mark("orvane-first-render");
  let done = false;
  const ready = () => {
    if (done) return;
    done = true;
    performance.mark("orvane-ready");
    call("reveal_main_window", {}).catch(() => {
      // Until the shell has the reveal command it shows the window itself
      // once the page has loaded.
    });
    preloadViews();
  };
  requestAnimationFrame(() => setTimeout(ready));
  setTimeout(ready, FRAME_WAIT_LIMIT_MS);
}

function FirstRender() {
  useLayoutEffect(afterFirstRender, []);
  return null;
}

followTheme();
startSettings();
createRoot(document.getElementById("app")!).render(
  <StrictMode>
    <Root />
    <FirstRender />
  </StrictMode>,
);
