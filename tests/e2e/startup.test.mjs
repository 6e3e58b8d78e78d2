// The real executable under WebKitWebDriver: the window opens on the
// application's page (its title, its root element rendered, no script error
// in the console), a screenshot is kept, and the start-up figures (from the
// executable's start to the page being ready) and the idle memory of the app
// and its web processes are printed and kept in startup-timings.json.
//
// Skipped without an X display unless ORVANE_REQUIRE_DISPLAY=1.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { PAGE_TITLE, artifactsDir, startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();

test("the window opens on the application's page, with no script error", { skip, timeout: 120000 }, async () => {
  const app = await startApp({ name: "startup" });
  try {
    const timings = await app.waitForPage();
    assert.equal(await app.driver.getTitle(), PAGE_TITLE);
    assert.equal(await app.driver.getCurrentUrl(), "orvane://localhost/index.html");
    const shot = await app.screenshot("startup");

    // The figures must be placed on one time line: the page cannot start
    // before the executable, nor be ready before it started loading.
    assert.ok(timings.navigationStartMs >= 0, `navigation started before the executable: ${timings.navigationStartMs}`);
    assert.ok(timings.pageReadyMs >= timings.navigationStartMs, JSON.stringify(timings));
    assert.ok(timings.seenReadyByTestMs >= timings.navigationStartMs, JSON.stringify(timings));

    // Idle: a moment after the page is ready, nothing being done.
    await new Promise((done) => setTimeout(done, 2000));
    const memory = app.memory();
    assert.ok(memory.some((entry) => entry.process === "orvane"), JSON.stringify(memory));

    const report = { app: app.pid, timings, memory, screenshot: shot };
    writeFileSync(join(artifactsDir(), "startup-timings.json"), `${JSON.stringify(report, null, 2)}\n`);
    console.log(
      `e2e start-up: executable start -> navigation ${timings.navigationStartMs} ms, ` +
        `DOMContentLoaded ${timings.domContentLoadedMs} ms, load ${timings.loadEventEndMs} ms, ` +
        `first contentful paint ${timings.firstContentfulPaintMs} ms, ` +
        `ready mark ${timings.readyMarkMs ?? "not set"}, page ready ${timings.pageReadyMs} ms ` +
        `(seen by the test after ${timings.seenReadyByTestMs} ms, WebDriver's session start included)`,
    );
    for (const entry of memory) {
      console.log(`e2e idle memory: ${entry.process} (pid ${entry.pid}) RSS ${entry.rssKiB} KiB, PSS ${entry.pssKiB} KiB`);
    }
    console.log(`e2e screenshot: ${shot}`);

    const errors = app.scriptErrors();
    assert.deepEqual(errors, [], `the page logged errors:\n${errors.join("\n")}`);
    assert.ok(await app.stop(), "the app did not exit on SIGTERM");
  } finally {
    await app.stop();
  }
});
