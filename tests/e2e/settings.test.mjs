// The settings sheet in the real window: open it with Ctrl+, and see the
// light page; pick the dark theme and save, and the page is dark at once;
// change the editor's font size and line numbers and see the open editor
// follow; set a statement time limit and see a long run on the sample connection
// stopped by it; start again on the same data and find the dark theme there
// from the start, kept for the boot script, and the saved values in the
// sheet. Screenshots of the sheet in both themes.
//
// Skipped without an X display unless ORVANE_REQUIRE_DISPLAY=1.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { restartApp, startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();

const SHEET = '.orvane-settings[role="dialog"]';
const SAVE = ".orvane-settings .orvane-button--primary";
const STATEMENT_LIMIT = "#orvane-setting-connectionsSafety-statementTimeoutSeconds";
const EDITOR = ".orvane-tabs__panel:not([hidden]) .cm-content";
// Counts to a billion: far longer than the 30-second limit.
const ENDLESS =
  "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000000) SELECT count(*) FROM n";

describe("the settings sheet", { skip, timeout: 300000 }, () => {
  let app = null;

  before(async () => {
    app = await startApp({ name: "settings" });
    await app.waitForPage();
  });

  after(async () => {
    if (app) await app.stop();
  });

  const page = () =>
    app.driver.executeScript(`
      return {
        theme: document.documentElement.dataset.theme ?? null,
        background: getComputedStyle(document.body).backgroundColor,
        stored: localStorage.getItem("orvane.theme-preference"),
        sheet: document.querySelector(${JSON.stringify(SHEET)}) !== null,
      };`);

  async function openWithKeys() {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
    await app.find(`${SHEET} ${STATEMENT_LIMIT}`, { timeoutMs: 10000 });
  }

  async function saveAndWait() {
    await app.click(SAVE);
    await app.driver.wait(
      async () =>
        (await app.driver.executeScript(
          `const sheet = document.querySelector(${JSON.stringify(SHEET)});
           return sheet && sheet.dataset.phase === "idle" && /Saved\\./.test(sheet.textContent);`,
        )) === true,
      10000,
      "the save did not finish",
    );
  }

  test("Ctrl+, opens the sheet; the dark theme applies at once and is saved", async () => {
    assert.equal((await page()).theme, "light", "the test desktop prefers light");
    await openWithKeys();
    // Keyboard first: focus is inside the sheet.
    assert.equal(
      await app.driver.executeScript(`return document.querySelector(${JSON.stringify(SHEET)}).contains(document.activeElement)`),
      true,
    );
    await app.screenshot("settings-sheet-light");

    await (await app.findByText("Dark", { selector: ".orvane-settings__choice" })).click();
    const previewed = await page();
    assert.equal(previewed.theme, "dark");
    assert.equal(previewed.background, "rgb(10, 10, 11)");

    await saveAndWait();
    const saved = await page();
    assert.equal(saved.theme, "dark");
    assert.deepEqual(JSON.parse(saved.stored), { version: 1, preference: "dark" });
    await app.screenshot("settings-sheet-dark");

    // Escape closes; the page stays dark.
    await (await app.find(`${SHEET} ${STATEMENT_LIMIT}`)).sendKeys(Key.ESCAPE);
    await app.driver.wait(async () => !(await page()).sheet, 5000, "Escape did not close the sheet");
    assert.equal((await page()).theme, "dark");
  });

  test("closing without saving drops the draft and its theme", async () => {
    await app.click(".orvane-status__settings");
    await app.find(`${SHEET} ${STATEMENT_LIMIT}`);
    await (await app.findByText("Light", { selector: ".orvane-settings__choice" })).click();
    assert.equal((await page()).theme, "light");
    const size = await app.find("#orvane-setting-sqlEditor-fontSize");
    await size.clear();
    await size.sendKeys("40");
    assert.match(await app.text(".orvane-settings__problem"), /Font size: a whole number from 9 to 28\./);
    assert.equal(await (await app.find(SAVE)).isEnabled(), false);
    await app.click(".orvane-settings__close");
    await app.driver.wait(async () => !(await page()).sheet, 5000, "Close did not close the sheet");
    assert.equal((await page()).theme, "dark");
  });

  test("the editor's font size and line numbers change in the open editor on save", async () => {
    const editorLook = () =>
      app.driver.executeScript(`
        const scroller = document.querySelector(".orvane-tabs__panel:not([hidden]) .cm-scroller");
        return { fontSize: getComputedStyle(scroller).fontSize, gutters: scroller.querySelector(".cm-lineNumbers") !== null };`);
    assert.deepEqual(await editorLook(), { fontSize: "13px", gutters: true });
    // Ctrl+, works from inside the editor too, and closing gives the focus
    // back there.
    await (await app.find(EDITOR)).click();
    await openWithKeys();
    const size = await app.find("#orvane-setting-sqlEditor-fontSize");
    await size.clear();
    await size.sendKeys("18");
    await app.click("#orvane-setting-sqlEditor-lineNumbers");
    await saveAndWait();
    assert.deepEqual(await editorLook(), { fontSize: "18px", gutters: false });
    await (await app.find(STATEMENT_LIMIT)).sendKeys(Key.ESCAPE);
    await app.driver.wait(async () => !(await page()).sheet, 5000);
    assert.equal(await app.driver.executeScript('return document.activeElement?.closest(".cm-editor") !== null'), true);
  });

  test("a statement time limit stops a long run", async () => {
    await openWithKeys();
    await app.click(STATEMENT_LIMIT);
    await app.click(`${STATEMENT_LIMIT} option[value="30"]`);
    await saveAndWait();
    await (await app.find(STATEMENT_LIMIT)).sendKeys(Key.ESCAPE);
    await app.driver.wait(async () => !(await page()).sheet, 5000);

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
      async () =>
        (await app.findAll('.orvane-tabs__tab[data-active="true"]')).length === 1 &&
        (await app.text('.orvane-tabs__tab[data-active="true"] .orvane-tabs__title')) === "Sample coffee shop",
      10000,
      "no editor tab for the sample connection",
    );
    const editor = await app.find(EDITOR);
    await editor.click();
    await editor.sendKeys(ENDLESS);
    await app.driver.executeScript('document.querySelectorAll(".cm-tooltip-autocomplete").forEach((e) => e.remove())');
    const started = Date.now();
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(
      async () => (await app.driver.executeScript('return document.querySelector(".orvane-run")?.dataset.phase ?? null')) === "failed",
      90000,
      "the run was not stopped",
    );
    const seconds = (Date.now() - started) / 1000;
    const text = await app.driver.executeScript('return document.querySelector(".orvane-run").textContent');
    assert.match(text, /The statement ran longer than the 30-second statement timeout and was stopped\./);
    assert.ok(seconds >= 29 && seconds < 80, `stopped after ${seconds} s`);
    await app.screenshot("settings-statement-limit");
  });

  test("after a restart the page is dark from the start and the sheet shows the saved values", async () => {
    app = await restartApp(app);
    // The boot script's preference is there before the front end has asked
    // the back end for anything.
    const early = await page();
    assert.deepEqual(JSON.parse(early.stored), { version: 1, preference: "dark" });
    assert.equal(early.theme, "dark");
    await app.waitForPage();
    assert.equal((await page()).background, "rgb(10, 10, 11)");

    await openWithKeys();
    const values = await app.driver.executeScript(`
      return {
        theme: document.querySelector('input[name="orvane-setting-appearance-theme"]:checked')?.value ?? null,
        limit: document.querySelector(${JSON.stringify(STATEMENT_LIMIT)}).value,
      };`);
    assert.deepEqual(values, { theme: "dark", limit: "30" });
    await app.screenshot("settings-after-restart");
    assert.deepEqual(app.scriptErrors(), []);
  });
});
