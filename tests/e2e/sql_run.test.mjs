// A SQL editor's runs in the real window, against the sample SQLite
// connection: open its editor from the tree, run a count and read it in the
// grid, run a script whose second statement fails and see the message and
// the marked position, run a whole table and see its rows stream in, cancel
// a long run, load 1M rows and scroll them. The time from the first batch's
// arrival to the first rows painted, the 1M-row load (wall time, the page's
// time parsing batch messages, how many there were) and the scroll frame
// times are printed and kept in sql-run-timings.json with screenshots.
//
// Skipped without an X display unless ORVANE_REQUIRE_DISPLAY=1.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { artifactsDir, startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();

const EDITOR = '.orvane-tabs__panel:not([hidden]) .cm-content';
const GRID = ".orvane-run__grid";

describe("the SQL editor's runs", { skip, timeout: 240000 }, () => {
  let app = null;
  const figures = {};

  before(async () => {
    app = await startApp({ name: "sql-run" });
    await app.waitForPage();
  });

  after(async () => {
    if (app) {
      writeFileSync(join(artifactsDir(), "sql-run-timings.json"), `${JSON.stringify(figures, null, 2)}\n`);
      await app.stop();
    }
  });

  // Replaces the editor's text and runs it with the given keys.
  async function run(sql, keys) {
    const editor = await app.find(EDITOR);
    await editor.click();
    await editor.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await editor.sendKeys(sql);
    await app.driver.executeScript('document.querySelectorAll(".cm-tooltip-autocomplete").forEach((e) => e.remove())');
    await editor.sendKeys(keys);
  }

  // The text of the element now (textContent: parts cut by an ellipsis or
  // covered by the grid count too).
  async function textOf(selector) {
    return app.driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? ''", selector);
  }

  async function phase() {
    return app.driver.executeScript('return document.querySelector(".orvane-run")?.dataset.phase ?? null');
  }

  async function waitForEnd(timeoutMs = 30000) {
    await app.driver.wait(async () => ["completed", "failed", "cancelled"].includes(await phase()), timeoutMs, "the run did not end");
    return phase();
  }

  test("the sample connection's editor counts its customers", async () => {
    // The label is cut with an ellipsis on screen: found by its text.
    const profile = await app.driver.wait(
      () =>
        app.driver.executeScript(
          'return [...document.querySelectorAll(".orvane-tree__row--profile")].find((row) => row.textContent.includes("Sample coffee shop")) ?? null',
        ),
      20000,
      "the tree does not show the sample connection",
    );
    await app.driver.actions().doubleClick(profile).perform();
    await app.driver.wait(
      async () => (await app.findAll('.orvane-tabs__tab[data-active="true"]')).length === 1 &&
        (await app.text('.orvane-tabs__tab[data-active="true"] .orvane-tabs__title')) === "Sample coffee shop",
      10000,
      "no editor tab for the sample connection",
    );
    await run("SELECT count(*) FROM customers", Key.chord(Key.CONTROL, Key.ENTER));
    assert.equal(await waitForEnd(), "completed", await textOf(".orvane-run"));
    await app.driver.wait(async () => (await app.find(GRID)).getAttribute("data-rows").then((n) => n === "1"), 10000);
    const grid = await app.readGrid(`${GRID} table, ${GRID} [role="grid"]`);
    assert.ok(
      grid.some((row) => row.includes("20000")),
      `the grid does not show 20000: ${JSON.stringify(grid)}`,
    );
    assert.ok(grid.some((row) => row.includes("count(*)")), JSON.stringify(grid));
    assert.match(await textOf(".orvane-run__statements"), /Statement 1: completed/);
    assert.match(await textOf(".orvane-status"), /1 row(?!s)/);
  });

  test("an error shows its message and marks its position in the editor", async () => {
    await run("SELECT 1;\nSELECT nope FROM customers", Key.chord(Key.CONTROL, Key.SHIFT, Key.ENTER));
    assert.equal(await waitForEnd(), "failed");
    const statements = await textOf(".orvane-run__statements");
    assert.match(statements, /Statement 2: failed/);
    assert.match(statements, /no such column: nope/);
    const mark = await app.find(`${EDITOR} .orvane-error-mark`);
    assert.equal(await mark.getText(), "n");
    assert.match(await mark.getAttribute("title"), /no such column: nope/);
    // The first statement's result still has its tab.
    assert.equal(await (await app.find(GRID)).getAttribute("data-rows"), "1");
  });

  test("a whole table's rows stream into the grid", async () => {
    // Every row count the grid shows on its way, as the page sees it.
    await app.driver.executeScript(`
      window.__orvaneRowCounts = [];
      performance.clearMeasures("orvane-first-rows-painted");
      const observer = new MutationObserver(() => {
        const grid = document.querySelector(".orvane-run__grid");
        if (grid) window.__orvaneRowCounts.push(Number(grid.dataset.rows));
      });
      observer.observe(document.querySelector(".orvane-results"), { subtree: true, attributes: true, attributeFilter: ["data-rows"], childList: true });
      window.__orvaneRowObserver = observer;`);
    const started = Date.now();
    await run("SELECT * FROM customers", Key.chord(Key.CONTROL, Key.ENTER));
    assert.equal(await waitForEnd(60000), "completed", await textOf(".orvane-run"));
    const wallMs = Date.now() - started;
    await app.driver.wait(async () => (await app.find(GRID)).getAttribute("data-rows").then((n) => n === "20000"), 10000);
    const counts = await app.driver.executeScript("window.__orvaneRowObserver.disconnect(); return window.__orvaneRowCounts");
    const between = counts.filter((n) => n > 0 && n < 20000);
    assert.ok(between.length > 0, `no rows were shown before the last batch: ${JSON.stringify(counts)}`);
    const grid = await app.readGrid(`${GRID} table, ${GRID} [role="grid"]`);
    assert.ok(grid.length > 2, JSON.stringify(grid));
    assert.match(await textOf(".orvane-status"), /20,000 rows/);

    const painted = await app.driver.executeScript(
      'return performance.getEntriesByName("orvane-first-rows-painted").map((m) => m.duration)',
    );
    assert.equal(painted.length, 1, JSON.stringify(painted));
    figures.firstRowsPaintedAfterFirstBatchMs = Math.round(painted[0] * 10) / 10;
    figures.customersRunWallMs = wallMs;
    figures.rowCountsSeen = between.length;
    figures.screenshot = await app.screenshot("sql-run");
    console.log(
      `e2e sql run: first rows painted ${figures.firstRowsPaintedAfterFirstBatchMs} ms after the first batch arrived; ` +
        `20000 rows in ${wallMs} ms from the keystroke (${between.length} row counts shown on the way)`,
    );
    assert.deepEqual(app.scriptErrors(), []);
  });

  const MILLION =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) " +
    "SELECT x AS id, 'row ' || x AS label, x * 7 % 1000 AS bucket FROM n";

  test("Escape cancels a long run and keeps the rows that arrived", async () => {
    await run(MILLION, Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(
      async () => Number(await (await app.find(GRID)).getAttribute("data-rows")) > 0,
      30000,
      "no rows arrived",
    );
    await (await app.find(EDITOR)).sendKeys(Key.ESCAPE);
    assert.equal(await waitForEnd(), "cancelled", await textOf(".orvane-run"));
    const rows = Number(await (await app.find(GRID)).getAttribute("data-rows"));
    assert.ok(rows > 0 && rows < 1000000, `rows after the cancel: ${rows}`);
    assert.match(await textOf(".orvane-run__toolbar"), /Cancelled/);
  });

  test("a 1M-row result scrolls in the grid (frame times measured)", async () => {
    // The page's time in JSON.parse for the run's batch messages (texts over
    // 10 kB), measured by wrapping it for this run only.
    await app.driver.executeScript(`
      const parse = JSON.parse;
      const parsing = { count: 0, ms: 0, bytes: 0, original: parse };
      window.__orvaneParsing = parsing;
      JSON.parse = function (text, reviver) {
        if (typeof text !== "string" || text.length < 10000) return parse.call(JSON, text, reviver);
        const begun = performance.now();
        try {
          return parse.call(JSON, text, reviver);
        } finally {
          parsing.count++;
          parsing.ms += performance.now() - begun;
          parsing.bytes += text.length;
        }
      };`);
    const started = Date.now();
    await run(MILLION, Key.chord(Key.CONTROL, Key.ENTER));
    assert.equal(await waitForEnd(180000), "completed", await textOf(".orvane-run"));
    figures.millionRowsWallMs = Date.now() - started;
    const parsing = await app.driver.executeScript(`
      const parsing = window.__orvaneParsing;
      JSON.parse = parsing.original;
      return { count: parsing.count, ms: parsing.ms, bytes: parsing.bytes };`);
    figures.millionRowsParse = {
      messages: parsing.count,
      totalMs: Math.round(parsing.ms),
      perMessageMs: Math.round((parsing.ms / Math.max(1, parsing.count)) * 10) / 10,
      megabytes: Math.round(parsing.bytes / 1e5) / 10,
    };
    assert.equal(await (await app.find(GRID)).getAttribute("data-rows"), "1000000");
    // Scrolls the grid 40 px further every frame for three seconds and
    // keeps each frame's time.
    const frames = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const scroller = document.querySelector(".orvane-run__grid .dvn-scroller");
      const times = [];
      let last = performance.now();
      const end = last + 3000;
      const step = (now) => {
        times.push(now - last);
        last = now;
        scroller.scrollTop += 40 * 25;
        if (now < end) requestAnimationFrame(step);
        else done(times);
      };
      requestAnimationFrame(step);`);
    const sorted = [...frames].sort((a, b) => a - b);
    const at = (q) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] * 10) / 10;
    figures.millionRowScroll = {
      frames: frames.length,
      p50Ms: at(0.5),
      p95Ms: at(0.95),
      maxMs: Math.round(sorted[sorted.length - 1] * 10) / 10,
      over33Ms: frames.filter((t) => t > 33.4).length,
    };
    figures.millionRowScreenshot = await app.screenshot("sql-run-million");
    console.log(
      `e2e sql run: 1M rows in ${figures.millionRowsWallMs} ms (${figures.millionRowsParse.messages} batch messages, ` +
        `${figures.millionRowsParse.megabytes} MB, ${figures.millionRowsParse.totalMs} ms parsing them); ` +
        `scrolling ${frames.length} frames: ` +
        `p50 ${figures.millionRowScroll.p50Ms} ms, p95 ${figures.millionRowScroll.p95Ms} ms, ` +
        `max ${figures.millionRowScroll.maxMs} ms, ${figures.millionRowScroll.over33Ms} frames over 33 ms`,
    );
    assert.ok(frames.length > 10, JSON.stringify(frames));
    const grid = await app.readGrid(`${GRID} table, ${GRID} [role="grid"]`);
    assert.ok(grid.some((row) => row.some((cell) => /^row \d+$/.test(cell) && cell !== "row 1")), JSON.stringify(grid.slice(0, 3)));
    assert.deepEqual(app.scriptErrors(), []);
  });
});
