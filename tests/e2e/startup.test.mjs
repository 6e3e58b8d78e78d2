// The real executable under WebKitWebDriver, started once for this file:
//   - the window opens on the application's page (its title, its root
//     element rendered, the boot splash gone, no script error in the
//     console); a screenshot is kept, and the start-up figures (from the
//     executable's start to the page being ready) and the idle memory of the
//     app and its web processes are printed and kept in startup-timings.json;
//   - the helpers the later tests use (find, type, click, text, readGrid)
//     reach the page through the driver;
//   - the session has the one main window and cannot open another;
//   - the app's private session bus has an unlocked Secret Service (saving
//     a connection needs one);
//   - a script error in the page does show in the app's output, which is
//     where the "no script error" checks look;
//   - the app ends on SIGTERM;
//   - over five cold starts, the start-up's milestones (the executable's own
//     trace marks and the page's) come in their order, and their medians
//     are kept in startup-breakdown.json: where the start-up time goes.
//
// Skipped without an X display unless ORVANE_REQUIRE_DISPLAY=1.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { PAGE_TITLE, artifactsDir, startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();

describe("the application window", { skip, timeout: 180000 }, () => {
  let app = null;

  before(async () => {
    app = await startApp({ name: "startup", env: { ORVANE_STARTUP_TRACE: "1" } });
  });

  after(async () => {
    if (app) await app.stop();
  });

  test("opens on the application's page, with no script error", async () => {
    const timings = await app.waitForPage();
    assert.equal(await app.driver.getTitle(), PAGE_TITLE);
    assert.equal(await app.driver.getCurrentUrl(), "orvane://localhost/index.html");
    const shot = await app.screenshot("startup");

    // The figures must lie on one time line: the page cannot start before
    // the executable, nor be ready before it started loading.
    assert.ok(timings.navigationStartMs >= 0, `navigation started before the executable: ${timings.navigationStartMs}`);
    assert.ok(timings.pageReadyMs >= timings.navigationStartMs, JSON.stringify(timings));
    assert.ok(timings.seenReadyByTestMs >= timings.navigationStartMs, JSON.stringify(timings));

    // Idle: a moment after the page is ready, nothing being done.
    await new Promise((done) => setTimeout(done, 2000));
    const memory = app.memory();
    assert.ok(memory.some((entry) => entry.process === "orvane"), JSON.stringify(memory));

    const breakdown = await app.startupBreakdown();
    const report = { app: app.pid, timings, breakdown, memory, screenshot: shot };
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
  });

  test("the helpers find, type, click and read a grid in the page", async () => {
    // A small form and grid of the test's own, beside the front end's root
    // (which it leaves alone), removed afterwards.
    await app.driver.executeScript(`
      const probe = document.createElement("section");
      probe.id = "e2e-probe";
      probe.style.cssText = "position:fixed;left:0;top:0;z-index:99999;background:#fff";
      probe.innerHTML = '<input id="e2e-input"><button id="e2e-button">Copy</button><output id="e2e-output"></output>' +
        '<div role="grid" id="e2e-grid">' +
        '<div role="row"><span role="columnheader">id</span><span role="columnheader">name</span></div>' +
        '<div role="row"><span role="gridcell">1</span><span role="gridcell">&lt;b&gt;ada&lt;/b&gt;</span></div>' +
        '<div role="row"><span role="gridcell">2</span><span role="gridcell"></span></div></div>';
      document.body.append(probe);
      const input = probe.querySelector("#e2e-input");
      probe.querySelector("#e2e-button").addEventListener("click", () => {
        probe.querySelector("#e2e-output").textContent = "copied: " + input.value;
      });`);
    try {
      await app.type("#e2e-input", "select 1;");
      await app.type("#e2e-input", `${Key.BACK_SPACE} -- ünïcödé`);
      await app.click("#e2e-button");
      await app.driver.wait(async () => (await app.text("#e2e-output")) !== "", 5000);
      assert.equal(await app.text("#e2e-output"), "copied: select 1 -- ünïcödé");
      await app.type("#e2e-input", "x", { clear: true });
      await app.click("#e2e-button");
      await app.driver.wait(async () => (await app.text("#e2e-output")) === "copied: x", 5000);

      assert.equal(await (await app.findByText("Copy", { selector: "button" })).getAttribute("id"), "e2e-button");
      assert.deepEqual(await app.readGrid("#e2e-grid"), [
        ["id", "name"],
        ["1", "<b>ada</b>"],
        ["2", ""],
      ]);
      await assert.rejects(app.find("#e2e-missing", { timeoutMs: 300 }), /no element matches #e2e-missing/);
    } finally {
      await app.driver.executeScript('document.getElementById("e2e-probe")?.remove()');
    }
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("the app's private bus has an unlocked Secret Service", async () => {
    const bus = app.environment().DBUS_SESSION_BUS_ADDRESS;
    assert.ok(bus, "the app has no session bus address");
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus };
    const attributes = ["service", "orvane-e2e-probe", "account", String(app.pid)];
    execFileSync("secret-tool", ["store", "--label=orvane e2e probe", ...attributes], {
      env,
      input: "probe-value",
      timeout: 15000,
    });
    assert.equal(execFileSync("secret-tool", ["lookup", ...attributes], { env, timeout: 15000 }).toString(), "probe-value");
  });

  test("the session drives the one window and cannot open another", async () => {
    const [only] = await app.driver.getAllWindowHandles();
    await assert.rejects(app.driver.switchTo().newWindow("window"));
    await assert.rejects(app.driver.switchTo().newWindow("tab"));
    assert.deepEqual(await app.driver.getAllWindowHandles(), [only]);
    assert.equal(await app.driver.getWindowHandle(), only);
    assert.equal(await app.driver.getTitle(), PAGE_TITLE);
  });

  // The "no script error" checks above rely on WebKit writing the page's
  // errors out; a thrown error and console.error must both be seen.
  test("a script error in the page is seen in the app's output", async () => {
    const marker = `e2e-probe-${app.pid}`;
    await app.driver.executeScript(
      `setTimeout(() => { throw new Error("thrown " + arguments[0]); }); console.error("logged " + arguments[0]);`,
      marker,
    );
    const seen = await app.driver.wait(() => {
      const errors = app.scriptErrors().filter((line) => line.includes(marker));
      return errors.length === 2 ? errors : null;
    }, 10000, "the page's errors never appeared in the app's output");
    assert.ok(seen.some((line) => line.includes(`Error: thrown ${marker}`)), seen.join("\n"));
    assert.ok(seen.some((line) => line.includes(`logged ${marker}`)), seen.join("\n"));
  });

  test("ends on SIGTERM", async () => {
    assert.ok(await app.stop(), "the app did not exit within 15 s of SIGTERM");
  });
});

// The milestones of one start, in the order they must come. Native marks are
// the executable's (ORVANE_STARTUP_TRACE), page marks the page's own.
const NATIVE_ORDER = [
  "desktop start",
  "GTK started",
  "instance claimed on the session bus",
  "activate",
  "main window and web view made",
  "setup step done",
  "entry page requested",
  "page load committed",
  "page load finished",
  "page revealed the window",
];
const PAGE_ORDER = ["navigation start", "orvane-entry-evaluated", "orvane-first-render", "orvane-ready"];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

describe("cold starts", { skip, timeout: 240000 }, () => {
  test("five starts: milestones in order, medians kept", async () => {
    const runs = [];
    for (let run = 0; run < 5; run++) {
      const started = await startApp({ name: `startup-run-${run + 1}`, env: { ORVANE_STARTUP_TRACE: "1" } });
      try {
        const timings = await started.waitForPage();
        // The reveal is the last native mark and comes after the ready mark.
        await started.driver.wait(
          () => started.log().includes("page revealed the window"),
          10000,
          "the page never revealed the window",
        );
        const { native, page } = await started.startupBreakdown();
        const nativeMs = Object.fromEntries(native.map(({ label, ms }) => [label, ms]));
        for (const label of NATIVE_ORDER) assert.ok(label in nativeMs, `no native mark "${label}": ${JSON.stringify(native)}`);
        for (const name of PAGE_ORDER) assert.ok(name in page, `no page mark "${name}": ${JSON.stringify(page)}`);
        const inOrder = (names, at) =>
          names.slice(1).forEach((name, index) =>
            assert.ok(at[name] >= at[names[index]], `"${name}" came before "${names[index]}": ${JSON.stringify(at)}`),
          );
        inOrder(NATIVE_ORDER, nativeMs);
        inOrder(PAGE_ORDER, page);
        // One time line, 10 ms resolution on the executable's start.
        assert.ok(page["navigation start"] + 10 >= nativeMs["entry page requested"], JSON.stringify({ nativeMs, page }));
        assert.ok(nativeMs["page revealed the window"] + 10 >= page["orvane-ready"], JSON.stringify({ nativeMs, page }));
        runs.push({ native: nativeMs, page, pageReadyMs: timings.pageReadyMs });
      } finally {
        await started.stop();
      }
    }
    const medians = {};
    for (const key of Object.keys(runs[0].native)) medians[key] = median(runs.map((r) => r.native[key] ?? NaN));
    for (const key of Object.keys(runs[0].page)) medians[`page: ${key}`] = median(runs.map((r) => r.page[key] ?? NaN));
    medians.pageReadyMs = median(runs.map((r) => r.pageReadyMs));
    writeFileSync(join(artifactsDir(), "startup-breakdown.json"), `${JSON.stringify({ medians, runs }, null, 2)}\n`);
    console.log("e2e start-up breakdown, median of 5 starts (ms after the executable started):");
    for (const [key, value] of Object.entries(medians).sort((a, b) => a[1] - b[1])) console.log(`  ${value} ${key}`);
  });
});
