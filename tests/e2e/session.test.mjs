// The workbench across a restart and at quit, in the real window: two editor
// tabs with text are open, the application quits (nothing to lose: it closes
// at once) and starts again on the same data folder, and the tabs, their
// text and the active tab are back. Then a quit while a long query runs on
// the sample connection asks first: Escape (Cancel) keeps the application
// and the query, Enter (Quit) cancels the query and ends the application.
// The window is closed as a window manager closes it (WM_DELETE_WINDOW), so
// the shell's own close guard sends the quit request. Screenshot of the confirmation:
// session-quit-confirmation.png.
//
// Skipped without an X display unless ORVANE_REQUIRE_DISPLAY=1.
import assert from "node:assert/strict";
import { after, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();

const EDITOR = ".orvane-tabs__panel:not([hidden]) .cm-content";
const LONG_QUERY =
  "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000000000) SELECT count(*) FROM n";

describe("the session across a restart and at quit", { skip, timeout: 300000 }, () => {
  let app = null;

  after(async () => {
    if (app) await app.stop();
  });

  async function typeInEditor(text) {
    const editor = await app.find(EDITOR);
    await editor.click();
    await editor.sendKeys(text);
    await app.driver.executeScript('document.querySelectorAll(".cm-tooltip-autocomplete").forEach((e) => e.remove())');
    return editor;
  }

  // The tabs as the page shows them: title, whether active, the editor's text.
  async function tabs() {
    return app.driver.executeScript(`
      const titles = [...document.querySelectorAll(".orvane-tabs__tab")];
      const panels = [...document.querySelectorAll(".orvane-tabs__panel")];
      return titles.map((tab, index) => ({
        title: tab.querySelector(".orvane-tabs__title").textContent,
        active: tab.dataset.active === "true",
        text: panels[index]?.querySelector(".cm-content")?.textContent ?? null,
      }));`);
  }

  async function phase() {
    return app.driver.executeScript('return document.querySelector(".orvane-run")?.dataset.phase ?? null');
  }

  async function sheetText() {
    return app.driver.executeScript('return document.querySelector(".orvane-quit")?.textContent ?? null');
  }

  test("two editor tabs and their text come back after a restart", async () => {
    app = await startApp({ name: "session" });
    await app.waitForPage();
    await typeInEditor("SELECT 'first tab'");
    // A new tab from the keyboard, with the focus in the editor.
    await (await app.find(EDITOR)).sendKeys(Key.chord(Key.CONTROL, "t"));
    await app.driver.wait(async () => (await tabs()).length === 2, 5000, "Ctrl+T opened no tab");
    await typeInEditor("SELECT 'second tab'");
    const before = await tabs();
    assert.deepEqual(before, [
      { title: "Query 1", active: false, text: "SELECT 'first tab'" },
      { title: "Query 2", active: true, text: "SELECT 'second tab'" },
    ]);

    // Nothing to lose: the quit saves the tabs and ends the application
    // without asking.
    app.closeWindow();
    assert.ok(await app.waitForExit(20000), "the application did not quit");
    const home = app.home;
    await app.stop({ keepHome: true });
    app = null;

    app = await startApp({ name: "session-restarted", home });
    await app.waitForPage();
    await app.driver.wait(
      async () => JSON.stringify(await tabs()) === JSON.stringify(before),
      15000,
      "the tabs did not come back",
    ).catch(async (error) => {
      error.message += `: ${JSON.stringify(await tabs())}`;
      throw error;
    });
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("a quit while a query runs asks; Cancel keeps the application, Quit ends it", async () => {
    // The sample connection's editor (its row's label is cut on screen).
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
      async () => (await tabs()).some((tab) => tab.active && tab.title === "Sample coffee shop"),
      10000,
      "no editor tab for the sample connection",
    );
    const editor = await typeInEditor(LONG_QUERY);
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(async () => (await phase()) === "running", 15000, "the query did not start");

    app.closeWindow();
    await app.find(".orvane-quit");
    assert.match(await sheetText(), /A query is running in “Sample coffee shop”/);
    // Tab stays inside the sheet.
    const focusInSheet = () =>
      app.driver.executeScript('return document.querySelector(".orvane-quit").contains(document.activeElement)');
    const active = await app.driver.switchTo().activeElement();
    await active.sendKeys(Key.TAB);
    await active.sendKeys(Key.TAB);
    assert.equal(await focusInSheet(), true);
    await app.screenshot("session-quit-confirmation");

    // Escape cancels the quit, not the query.
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    await app.driver.wait(async () => (await sheetText()) === null, 5000, "Escape did not close the sheet");
    assert.equal(await phase(), "running");
    assert.equal(await app.waitForExit(1000), false, "Cancel ended the application");

    // Quit (Enter, the focus on the Quit button) cancels the query and ends
    // the application.
    app.closeWindow();
    await app.find(".orvane-quit");
    await app.driver.wait(
      () => app.driver.executeScript('return document.activeElement?.textContent === "Quit"'),
      5000,
      "Quit does not have the focus",
    );
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ENTER);
    assert.ok(await app.waitForExit(30000), `the application did not quit: ${await sheetText().catch(() => "")}`);
  });
});
