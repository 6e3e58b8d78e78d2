// The workbench across a restart and at quit, in the real window: two editor
// tabs with text are open, the application quits (nothing to lose: it closes
// at once) and starts again on the same data folder, and the tabs, their
// text and the active tab are back. Then a quit while a long query runs on
// the sample connection asks first: Escape (Cancel) keeps the application
// and the query, Enter (Quit) cancels the query and ends the application.
// The shortcuts are tried from the tree, the editor and the result grid, and
// a tab closed while its query runs takes the query with it (the window then
// closes without asking). Screenshot of the Keyboard list:
// session-keyboard-help.png.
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

  async function activeTitle() {
    return (await tabs()).find((tab) => tab.active)?.title ?? null;
  }

  async function gridText() {
    return app.driver.executeScript('return document.querySelector(".orvane-run__grid")?.textContent ?? ""');
  }

  // The sample connection's row (its label is cut on screen).
  async function sampleRow() {
    return app.driver.wait(
      () =>
        app.driver.executeScript(
          'return [...document.querySelectorAll(".orvane-tree__row--profile")].find((row) => row.textContent.includes("Sample coffee shop")) ?? null',
        ),
      20000,
      "the tree does not show the sample connection",
    );
  }

  // Opens a new editor tab on the sample connection.
  async function openSample() {
    const open = (await tabs()).length;
    await app.driver.actions().doubleClick(await sampleRow()).perform();
    await app.driver.wait(
      async () => (await tabs()).length === open + 1 && (await activeTitle()) === "Sample coffee shop",
      10000,
      "no editor tab for the sample connection",
    );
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

  test("the shortcuts work from the tree, the editor and the result grid; F1 lists them", async () => {
    const row = await sampleRow();
    await row.click();
    // From the tree: new tab, previous/next tab, close tab.
    await row.sendKeys(Key.chord(Key.CONTROL, "t"));
    await app.driver.wait(async () => (await activeTitle()) === "Query 3", 5000, "Ctrl+T in the tree opened no tab");
    await row.sendKeys(Key.chord(Key.CONTROL, Key.PAGE_UP));
    assert.equal(await activeTitle(), "Query 2");
    await row.sendKeys(Key.chord(Key.CONTROL, Key.TAB));
    assert.equal(await activeTitle(), "Query 3");
    await row.sendKeys(Key.chord(Key.CONTROL, "w"));
    await app.driver.wait(async () => (await tabs()).length === 2, 5000, "Ctrl+W in the tree closed no tab");

    // From the editor: run; from the grid: run again (the editor's new
    // text), then close the tab.
    await openSample();
    const editor = await typeInEditor("SELECT 1 AS one");
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(async () => (await gridText()).includes("one"), 15000, "Ctrl+Enter in the editor ran nothing");
    // (Control is let go before typing: a chord followed by text in one
    // call types the text with Control held.)
    await editor.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await editor.sendKeys("SELECT 2 AS two");
    await app.driver.executeScript('document.querySelectorAll(".cm-tooltip-autocomplete").forEach((e) => e.remove())');
    // The grid's own element takes the focus (glide's layers cover it from
    // clicks).
    await app.driver.executeScript('document.querySelector(".orvane-run__grid canvas").focus()');
    assert.equal(
      await app.driver.executeScript('return document.querySelector(".orvane-run__grid").contains(document.activeElement)'),
      true,
    );
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(async () => (await gridText()).includes("two"), 15000, "Ctrl+Enter in the grid ran nothing");
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.chord(Key.CONTROL, "w"));
    await app.driver.wait(async () => (await tabs()).length === 2, 5000, "Ctrl+W in the grid closed no tab");

    await (await app.driver.switchTo().activeElement()).sendKeys(Key.F1);
    const help = await app.find(".orvane-keys");
    for (const keys of ["Ctrl+Enter", "Ctrl+Shift+Enter", "Escape", "Ctrl+T", "Ctrl+W", "Ctrl+Tab"]) {
      assert.ok((await help.getText()).includes(keys), `the help does not list ${keys}`);
    }
    await app.screenshot("session-keyboard-help");
    await (await app.driver.switchTo().activeElement()).sendKeys(Key.ESCAPE);
    await app.driver.wait(async () => (await app.findAll(".orvane-keys")).length === 0, 5000, "Escape left the help open");
  });

  test("a quit while a query runs asks; Cancel keeps the application, Quit ends it", async () => {
    await openSample();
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
    const home = app.home;
    await app.stop({ keepHome: true });
    app = await startApp({ name: "session-third", home });
    await app.waitForPage();
  });

  test("closing a tab whose query runs cancels the query", async () => {
    await openSample();
    const editor = await typeInEditor(LONG_QUERY);
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(async () => (await phase()) === "running", 15000, "the query did not start");
    const open = (await tabs()).length;
    await editor.sendKeys(Key.chord(Key.CONTROL, "w"));
    await app.driver.wait(async () => (await tabs()).length === open - 1, 5000, "Ctrl+W closed no tab");
    // With the query still running the back end would refuse to close and
    // the sheet would show its refusal; cancelled, the window just closes.
    app.closeWindow();
    assert.ok(await app.waitForExit(20000), `the application did not quit: ${await sheetText().catch(() => "")}`);
  });
});
