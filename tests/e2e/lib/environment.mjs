// What the end-to-end tests need from the machine, checked once per file.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";

import { appPath } from "./app.mjs";

// Gives a reason to skip (for node:test's `skip` option) when there is no X
// display, or false when the tests can run. With ORVANE_REQUIRE_DISPLAY=1 a
// missing display fails instead. Missing tools or a missing executable
// always fail: scripts/setup and the build provide them.
export function requireDisplay() {
  if (!process.env.DISPLAY) {
    if (process.env.ORVANE_REQUIRE_DISPLAY === "1") {
      throw new Error("DISPLAY is not set but ORVANE_REQUIRE_DISPLAY=1");
    }
    // scripts and ctest read this line (SKIP_REGULAR_EXPRESSION).
    console.log("e2e: skipped: no X display (DISPLAY is not set)");
    return "no X display";
  }
  for (const tool of ["WebKitWebDriver", "dbus-run-session", "dbus-send", "gnome-keyring-daemon"]) {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      throw new Error(`${tool} is not installed (scripts/setup installs it)`);
    }
  }
  if (!existsSync(appPath())) throw new Error(`no executable at ${appPath()} (build the orvane target)`);
  return false;
}
