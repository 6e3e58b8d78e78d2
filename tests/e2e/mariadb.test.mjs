// A MariaDB database in the real window, as its user meets it, against the
// test MariaDB server (ORVANE_TEST_MARIADB_*):
//   - a MariaDB connection is added through the form: tested, saved (secure
//     storage activated on the way) and connected;
//   - a query run in its editor shows its rows;
//   - the tree shows the database with its tables and its view; the view
//     opens read-only, saying why;
//   - a table opened from the tree shows its rows and count; a cell edited
//     and applied reaches the database; the filter and the sort work; a row
//     deleted in the grid leaves the table; a change made behind the grid's back
//     (through the mariadb client) makes the next edit of that row fail with
//     the back end's conflict message;
//   - on a MyISAM table, which cannot roll back, a batch whose second change
//     conflicts says that the first change stayed saved.
// The database has a per-process name and is dropped afterwards. Skipped
// without an X display or without the server variables, unless
// ORVANE_REQUIRE_SERVERS=1.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { startApp } from "./lib/app.mjs";
import { editGridCell, openGridCell } from "./lib/grid.mjs";
import { requireDisplay } from "./lib/environment.mjs";
import { mariadbClient, serverSkip, testMariadb } from "./lib/servers.mjs";

const server = testMariadb;

const skip = requireDisplay() || serverSkip(server);
const database = `e2e_shop_${process.pid}`;
const EDITOR = '.orvane-tabs__panel:not([hidden]) .cm-content';
const TABLE_GRID = "section.orvane-table:not([hidden]) table[role=grid]";

// Runs SQL through the mariadb client, as a second connection; the output.
const mariadb = (sql, db = database) => mariadbClient(server, sql, db);

describe("a MariaDB database", { skip, timeout: 300000 }, () => {
  let app = null;

  before(async () => {
    mariadb(
      `DROP DATABASE IF EXISTS ${database}; CREATE DATABASE ${database};` +
        `CREATE TABLE ${database}.items (id INT PRIMARY KEY, name VARCHAR(100), price DECIMAL(8,2)) ENGINE=InnoDB;` +
        `INSERT INTO ${database}.items VALUES (1, 'tea', 2.50), (2, 'coffee', 3.10), (3, 'cocoa', 2.90);` +
        `CREATE TABLE ${database}.notes (id INT PRIMARY KEY, body VARCHAR(100)) ENGINE=MyISAM;` +
        `INSERT INTO ${database}.notes VALUES (1, 'first'), (2, 'second');` +
        `CREATE VIEW ${database}.cheap_items AS SELECT id, name FROM ${database}.items WHERE price < 3;`,
      null,
    );
    app = await startApp({ name: "mariadb" });
    await app.waitForPage();
  });

  after(async () => {
    if (app) await app.stop();
    if (!skip) mariadb(`DROP DATABASE IF EXISTS ${database}`, null);
  });

  async function elementWithText(selector, text, timeoutMs = 15000) {
    return app.driver.wait(
      () =>
        app.driver.executeScript(
          "return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null;",
          selector,
          text,
        ),
      timeoutMs,
      `no ${selector} holds "${text}"`,
    );
  }

  async function profileRow(label) {
    const labelElement = await elementWithText('[role="tree"] [data-profile-id] .orvane-tree__label', label, 20000);
    return app.driver.executeScript('return arguments[0].closest("[data-profile-id]");', labelElement);
  }

  async function gridRows() {
    return app.readGrid(TABLE_GRID);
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

  async function openFromTree(qualified) {
    const row = await app.find(`li[data-table="${qualified}"]`, { timeoutMs: 30000 });
    await row.click();
    await row.sendKeys(Key.ENTER);
  }

  test("add a connection, run a query, browse and edit its tables", async () => {
    // The form: engine, server, test, save.
    await app.click('button[aria-label="Add a connection"]');
    await app.find('[role="dialog"][aria-label="New connection"]');
    await app.click('select[name="engine"] option[value="mariadb"]');
    await app.type('input[name="customName"]', "E2E MariaDB");
    await app.type('input[name="host"]', server.host, { clear: true });
    await app.type('input[name="port"]', server.port, { clear: true });
    await app.type('input[name="username"]', server.user, { clear: true });
    await app.type('input[name="database"]', database, { clear: true });
    await app.click('select[name="sslMode"] option[value="disable"]');
    await app.click(".orvane-form__actions button:nth-child(1)");
    const report = await app.find('[aria-label="Test report"]', { timeoutMs: 20000 });
    assert.match(await report.getText(), new RegExp(`^Connected to ${database} · `));
    await app.screenshot("mariadb-form");

    await app.click('.orvane-form button[type="submit"]');
    const activate = await app.findByText("Activate secure storage and save", { selector: "button", timeoutMs: 20000 });
    await activate.click();
    await app.driver.wait(async () => (await app.findAll('[role="dialog"]')).length === 0, 20000, "the form did not close after saving");
    // The tree is listed again after a save: rows are looked up afresh.
    await app.driver.wait(
      async () => {
        try {
          return (await (await profileRow("E2E MariaDB")).getAttribute("data-live")) === "connected";
        } catch {
          return false;
        }
      },
      20000,
      "the profile never connected",
    );

    // A new connection is locked (read-only SQL only): unlocked from its row
    // menu, by keyboard, so that the grid may write.
    await (await profileRow("E2E MariaDB")).sendKeys(Key.chord(Key.SHIFT, Key.F10));
    await (await app.findByText("Unlock", { selector: '[role="menu"] [role="menuitem"]' })).click();
    await app.driver.wait(
      async () => !(await (await profileRow("E2E MariaDB")).getAttribute("textContent")).includes("locked"),
      10000,
      "the profile still shows as locked",
    );

    // A query in its editor shows its rows.
    await app.driver.actions().doubleClick(await profileRow("E2E MariaDB")).perform();
    await app.driver.wait(
      async () =>
        (await app.findAll('.orvane-tabs__tab[data-active="true"]')).length === 1 &&
        (await app.text('.orvane-tabs__tab[data-active="true"] .orvane-tabs__title')) === "E2E MariaDB",
      10000,
      "no editor tab for the MariaDB connection",
    );
    const editor = await app.find(EDITOR);
    await editor.click();
    await editor.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await editor.sendKeys("SELECT name, price FROM items ORDER BY id");
    await app.driver.executeScript('document.querySelectorAll(".cm-tooltip-autocomplete").forEach((e) => e.remove())');
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(
      async () => (await app.find(".orvane-run__grid")).getAttribute("data-rows").then((n) => n === "3"),
      30000,
      "the query's three rows never showed",
    );
    const result = await app.readGrid(".orvane-run__grid table, .orvane-run__grid [role=grid]");
    assert.ok(result.some((row) => row.includes("coffee") && row.includes("3.10")), JSON.stringify(result));
    await app.screenshot("mariadb-query");

    // The tree: the database, its tables and its view, each with its kind.
    await (await profileRow("E2E MariaDB")).findElement({ css: "button.orvane-tree__expander" }).click();
    const schema = await app.find(`li[data-schema="${database}"]`, { timeoutMs: 30000 });
    assert.equal(await schema.getAttribute("title"), `Database ${database}`);
    await app.find(`li[data-table="${database}.items"][data-kind="table"]`, { timeoutMs: 20000 });
    await app.find(`li[data-table="${database}.notes"][data-kind="table"]`);
    const view = await app.find(`li[data-table="${database}.cheap_items"][data-kind="view"]`, { timeoutMs: 30000 });
    assert.match(await view.getAttribute("textContent"), /cheap_items\s*view/);
    await app.screenshot("mariadb-tree");

    // The view opens read-only and says why.
    await openFromTree(`${database}.cheap_items`);
    await waitGrid((rows) => rows.length === 3, "the view's two rows never showed");
    assert.deepEqual((await gridRows()).slice(1), [["1", "tea"], ["3", "cocoa"]]);
    const readOnly = await app.find('section.orvane-table:not([hidden]) [data-readonly="table"]', { timeoutMs: 10000 });
    assert.match(await readOnly.getText(), /^Read-only: \S/);
    assert.equal(await (await app.find("section.orvane-table:not([hidden]) .orvane-table__edits button")).isEnabled(), false);
    await app.screenshot("mariadb-view");

    // A table: its rows, its count, an edit applied.
    await openFromTree(`${database}.items`);
    await waitGrid((rows) => rows.length === 4, "the table's three rows never showed");
    assert.deepEqual((await gridRows())[0], ["id", "name", "price"]);
    await app.findByText("3 rows", { selector: "section.orvane-table:not([hidden]) .orvane-table__count", timeoutMs: 15000 });
    await editGridCell(app, TABLE_GRID, 2, "name", "coffee", "flat white");
    await app.click("section.orvane-table:not([hidden]) button.orvane-button--primary");
    await app.findByText("Applied: 1 row changed.", { selector: "section.orvane-table:not([hidden]) .orvane-table__applied", timeoutMs: 15000 });
    assert.equal(mariadb("SELECT name FROM items WHERE id = 2"), "flat white");
    await app.screenshot("mariadb-table-edit");

    // The filter and the sort, compiled for MariaDB by the back end.
    const T = "section.orvane-table:not([hidden])";
    await app.type(`${T} input[aria-label="Filter rows"]`, "price > 3", { clear: true });
    await app.type(`${T} input[aria-label="Filter rows"]`, Key.ENTER);
    await app.findByText("1 row matches the filter", { selector: `${T} .orvane-table__count`, timeoutMs: 15000 });
    await waitGrid((rows) => rows.length === 2 && rows[1][1] === "flat white", "the filter did not leave the one row");
    await app.type(`${T} input[aria-label="Filter rows"]`, [Key.END, ...Array(20).fill(Key.BACK_SPACE), Key.ENTER].join(""));
    await app.findByText("3 rows", { selector: `${T} .orvane-table__count`, timeoutMs: 15000 });
    await app.click(`${T} select[aria-label="Sort by"] option[value="desc:price"]`);
    await waitGrid(
      (rows) => JSON.stringify(rows.slice(1).map((row) => row[0])) === '["2","3","1"]',
      "the rows were not sorted by price, descending",
    );
    await app.click(`${T} select[aria-label="Sort by"] option[value=""]`);
    await waitGrid((rows) => JSON.stringify(rows.slice(1).map((row) => row[0])) === '["1","2","3"]', "the key order did not come back");

    // A row deleted from the grid.
    mariadb("INSERT INTO items VALUES (4, 'matcha', 4.20)");
    await (await app.findByText("Reload", { selector: `${T} .orvane-table__toolbar > button` })).click();
    await waitGrid((rows) => rows.length === 5, "the reload did not show the new row");
    await openGridCell(app, TABLE_GRID, 4, "name").then((editor) => editor.sendKeys(Key.ESCAPE));
    await app.click(`${T} .orvane-table__edits button:nth-child(2)`);
    await app.click(`${T} button.orvane-button--primary`);
    await app.findByText("Applied: 1 row changed.", { selector: `${T} .orvane-table__applied`, timeoutMs: 15000 });
    assert.equal(mariadb("SELECT count(*) FROM items WHERE id = 4"), "0");
    await waitGrid((rows) => rows.length === 4, "the deleted row stayed in the grid");

    // Changed behind the grid's back: the next edit of that row conflicts.
    mariadb("UPDATE items SET name = 'changed elsewhere' WHERE id = 2");
    await waitGrid((rows) => JSON.stringify(rows).includes("flat white"), "the grid did not reload after applying");
    await editGridCell(app, TABLE_GRID, 2, "name", "flat white", "second edit");
    await app.click("section.orvane-table:not([hidden]) button.orvane-button--primary");
    const conflict = await app.find("section.orvane-table:not([hidden]) .orvane-table__edit-error", { timeoutMs: 15000 });
    assert.equal(
      await conflict.getText(),
      "The row with id = 2 changed or was deleted after it loaded, so these edits were not applied. Refresh the table, then review them again.",
    );
    assert.equal(mariadb("SELECT name FROM items WHERE id = 2"), "changed elsewhere");
    assert.equal(await app.text("section.orvane-table:not([hidden]) button.orvane-button--primary"), "Apply 1 change");
    await app.screenshot("mariadb-conflict");

    // MyISAM cannot roll back: the first change of a failing batch stays.
    await openFromTree(`${database}.notes`);
    await waitGrid((rows) => rows.length === 3, "the MyISAM table's rows never showed");
    await editGridCell(app, TABLE_GRID, 1, "body", "first", "kept");
    await editGridCell(app, TABLE_GRID, 2, "body", "second", "lost");
    mariadb("UPDATE notes SET body = 'moved on' WHERE id = 2");
    await app.click("section.orvane-table:not([hidden]) button.orvane-button--primary");
    const kept = await app.find("section.orvane-table:not([hidden]) .orvane-table__edit-error", { timeoutMs: 15000 });
    assert.equal(
      await kept.getText(),
      "The row with id = 2 changed or was deleted after it loaded, so these edits were not applied. Refresh the table, then review them again. " +
        "One change in this batch stayed saved: MyISAM tables can't roll back. Refresh the table before applying again.",
    );
    assert.equal(mariadb("SELECT body FROM notes ORDER BY id"), "kept\nmoved on");
    await app.screenshot("mariadb-myisam");

    assert.deepEqual(app.scriptErrors(), []);
  });
});
