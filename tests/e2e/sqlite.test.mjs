// The sample SQLite connection's objects in the real window:
//   - its tree shows the file's tables straight under the connection (no
//     "main" level), each with its kind;
//   - a table opened from the tree shows its rows and count; a cell edited
//     and applied is what the editor then reads; a row added in the grid
//     takes the defaults of the columns left alone;
//   - a change made from the editor behind the grid's back makes the next
//     edit of that row fail with the back end's conflict message;
//   - the sample's view opens read-only, saying why; a view created in the
//     editor shows in the tree after a refresh.
// The sample lives in the test's private home, so its changes go with it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { startApp } from "./lib/app.mjs";
import { editGridCell, openGridCell } from "./lib/grid.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();
const SAMPLE = "Sample coffee shop";
const EDITOR = '.orvane-tabs__panel:not([hidden]) .cm-content';
const TABLE = "section.orvane-table:not([hidden])";

describe("the sample SQLite connection's objects", { skip, timeout: 240000 }, () => {
  let app = null;

  before(async () => {
    app = await startApp({ name: "sqlite" });
    await app.waitForPage();
  });

  after(async () => {
    if (app) await app.stop();
  });

  async function profileRow() {
    return app.driver.wait(
      () =>
        app.driver.executeScript(
          "return [...document.querySelectorAll('[role=tree] [data-profile-id]')].find((row) => row.querySelector('.orvane-tree__label')?.textContent === arguments[0]) ?? null;",
          SAMPLE,
        ),
      20000,
      "the tree does not show the sample connection",
    );
  }

  async function gridRows() {
    return app.readGrid(`${TABLE} table[role=grid]`);
  }

  async function waitGrid(check, message, timeoutMs = 30000) {
    await app.driver.wait(async () => {
      try {
        return check(await gridRows());
      } catch {
        return false;
      }
    }, timeoutMs, message);
  }

  // The row of the grid whose id is `id`, as its cells.
  async function gridRow(id) {
    const rows = await gridRows();
    return rows.find((row, at) => at > 0 && row[0] === String(id)) ?? null;
  }

  // Runs SQL in the sample's editor tab and waits for the run's end.
  async function runInEditor(sql) {
    const tab = await app.driver.wait(
      () =>
        app.driver.executeScript(
          "return [...document.querySelectorAll('.orvane-tabs__tab')].find((tab) => tab.querySelector('.orvane-tabs__title')?.textContent === arguments[0]) ?? null;",
          SAMPLE,
        ),
      10000,
      "no editor tab for the sample",
    );
    await tab.click();
    const editor = await app.find(EDITOR);
    await editor.click();
    await editor.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await editor.sendKeys(sql);
    await app.driver.executeScript('document.querySelectorAll(".cm-tooltip-autocomplete").forEach((e) => e.remove())');
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(
      async () =>
        ["completed", "failed", "cancelled"].includes(
          await app.driver.executeScript('return document.querySelector(".orvane-tabs__panel:not([hidden]) .orvane-run, .orvane-run")?.dataset.phase ?? null'),
        ),
      30000,
      `the run of ${sql} did not end`,
    );
    const phase = await app.driver.executeScript('return document.querySelector(".orvane-run")?.dataset.phase');
    assert.equal(phase, "completed", await app.driver.executeScript('return document.querySelector(".orvane-run")?.textContent'));
  }

  async function openTableTab(title) {
    const tab = await app.driver.wait(
      () =>
        app.driver.executeScript(
          "return [...document.querySelectorAll('.orvane-tabs__tab')].find((tab) => tab.querySelector('.orvane-tabs__title')?.textContent === arguments[0]) ?? null;",
          title,
        ),
      10000,
      `no tab ${title}`,
    );
    await tab.click();
  }

  test("tree, table preview, edits and a view", async () => {
    // Unlocked from its row menu, so the grid and the editor may write.
    await (await profileRow()).sendKeys(Key.chord(Key.SHIFT, Key.F10));
    await (await app.findByText("Unlock", { selector: '[role="menu"] [role="menuitem"]' })).click();
    await app.driver.wait(
      async () => !(await (await profileRow()).getAttribute("textContent")).includes("locked"),
      10000,
      "the sample still shows as locked",
    );

    // The file's objects straight under the connection: no "main" row.
    await (await profileRow()).findElement({ css: "button.orvane-tree__expander" }).click();
    const categories = await app.find('li[data-table="main.categories"][data-kind="table"]', { timeoutMs: 30000 });
    assert.equal((await app.findAll("li[data-schema]")).length, 0);
    // The views come from the catalog index, read after the tables.
    await app.find('li[data-table="main.daily_revenue"][data-kind="view"]', { timeoutMs: 30000 });
    const groups = await app.driver.executeScript(
      "return [...document.querySelectorAll('.orvane-objects__group .orvane-tree__label')].map((e) => e.textContent)",
    );
    assert.deepEqual(groups, ["Tables", "Views"]);
    assert.equal(await categories.getAttribute("title"), "Open table categories (Enter)");
    await app.screenshot("sqlite-tree");

    // The table: rows in key order, the count.
    await categories.click();
    await categories.sendKeys(Key.ENTER);
    await waitGrid((rows) => rows.length > 1, "the categories never showed");
    assert.deepEqual((await gridRows())[0], ["id", "parent_id", "name", "slug", "sort_order"]);
    const first = await gridRow(1);
    assert.ok(first, JSON.stringify(await gridRows()));
    await app.find(`${TABLE} .orvane-table__count`);
    await app.driver.wait(async () => /^\d+ rows?$/.test(await app.text(`${TABLE} .orvane-table__count`)), 15000, "no row count");

    // An edit applied: the editor reads it.
    await editGridCell(app, `${TABLE} table[role=grid]`, 1, "name", "Coffee", "Espresso drinks");
    await app.click(`${TABLE} button.orvane-button--primary`);
    await app.findByText("Applied: 1 row changed.", { selector: `${TABLE} .orvane-table__applied`, timeoutMs: 15000 });
    await waitGrid((rows) => rows.find((row) => row[0] === "1")?.[2] === "Espresso drinks", "the grid did not reload the edit");
    await app.screenshot("sqlite-table-edit");

    // A row added in the grid: the columns left alone take their defaults.
    // (The grid's text of a draft's untouched cell, and of a NULL, is empty.)
    await (await app.findByText("Add row", { selector: `${TABLE} button` })).click();
    await editGridCell(app, `${TABLE} table[role=grid]`, "", "name", "", "Pastries");
    await editGridCell(app, `${TABLE} table[role=grid]`, "", "slug", "", "pastries");
    await app.click(`${TABLE} button.orvane-button--primary`);
    await app.findByText("Applied: 1 row changed.", { selector: `${TABLE} .orvane-table__applied`, timeoutMs: 15000 });
    await waitGrid(
      (rows) => rows.some((row) => row[2] === "Pastries" && row[3] === "pastries" && row[1] === "" && row[4] === "0"),
      "the added row never showed with its defaults",
    );

    // The editor on the same file, as a second connection.
    await app.driver.actions().doubleClick(await profileRow()).perform();
    await runInEditor("SELECT name FROM categories WHERE id = 1");
    const read = await app.readGrid(".orvane-run__grid table, .orvane-run__grid [role=grid]");
    assert.ok(read.some((row) => row.includes("Espresso drinks")), JSON.stringify(read));

    // Changed behind the grid's back: the grid's next edit of the row conflicts.
    await runInEditor("UPDATE categories SET name = 'Changed elsewhere' WHERE id = 1");
    await openTableTab("categories");
    await editGridCell(app, `${TABLE} table[role=grid]`, 1, "name", "Espresso drinks", "Second edit");
    await app.click(`${TABLE} button.orvane-button--primary`);
    const conflict = await app.find(`${TABLE} .orvane-table__edit-error`, { timeoutMs: 15000 });
    assert.equal(
      await conflict.getText(),
      "The row with id = 1 changed or was deleted after it loaded, so these edits were not applied. Refresh the table, then review them again.",
    );
    assert.equal(await app.text(`${TABLE} button.orvane-button--primary`), "Apply 1 change");
    await app.screenshot("sqlite-conflict");

    // The sample's view opens read-only, saying why.
    const view = await app.find('li[data-table="main.daily_revenue"][data-kind="view"]');
    assert.equal(await view.getAttribute("title"), "Open view daily_revenue (Enter)");
    await view.click();
    await view.sendKeys(Key.ENTER);
    await waitGrid((rows) => rows.length > 1 && rows[0][0] === "day", "the view's rows never showed");
    const readOnly = await app.find(`${TABLE} [data-readonly="table"]`, { timeoutMs: 10000 });
    assert.equal(await readOnly.getText(), "Read-only: Views are read-only here. Change rows in the tables the view reads from.");
    await app.screenshot("sqlite-view");

    // A view made in the editor shows after a refresh of the tree.
    await runInEditor("CREATE VIEW top_categories AS SELECT id, name FROM categories WHERE parent_id IS NULL");
    await (await app.findByText("Refresh tables", { selector: ".orvane-tree button" })).click();
    await app.find('li[data-table="main.top_categories"][data-kind="view"]', { timeoutMs: 30000 });

    assert.deepEqual(app.scriptErrors(), []);
  });
});
