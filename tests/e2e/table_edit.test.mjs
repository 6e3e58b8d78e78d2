// A table opened from the connection tree and edited in its grid, in the
// real window, against the test PostgreSQL server (ORVANE_TEST_PG_*):
//   - a profile of the test database is saved through the page's own bridge
//     client (the connection form is not what this journey is about);
//   - expanding the profile lists its tables; opening one shows its rows;
//   - a cell edited and applied reaches the database;
//   - a change made behind the grid's back makes the next edit of that row
//     fail with the back end's conflict message, and the grid keeps the
//     edit and marks it;
//   - filtering with an edit pending asks inline first; the filter's rows
//     and count show, and a filter that does not compile shows the back
//     end's message.
// The table has a per-process name and is dropped afterwards. Skipped
// without an X display (see lib/environment.mjs) or without the server
// variables, unless ORVANE_REQUIRE_SERVERS=1.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";
import { psql as psqlAs, serverSkip, testPostgres } from "./lib/servers.mjs";

const server = testPostgres;

const skip = requireDisplay() || serverSkip(server);
const database = "app";
const table = `e2e_grid_${process.pid}`;

// Runs SQL as the server's superuser; the output of the last statement.
const psql = (sql) => psqlAs(server, database, sql);

describe("a table edited in the grid", { skip, timeout: 240000 }, () => {
  let app = null;

  before(async () => {
    psql(
      `DROP TABLE IF EXISTS public.${table}; CREATE TABLE public.${table} (id int PRIMARY KEY, name text, price numeric);` +
        `INSERT INTO public.${table} SELECT g, 'item ' || g, g * 1.5 FROM generate_series(1, 5) g;` +
        `CREATE VIEW public.${table}_cheap AS SELECT id, name FROM public.${table} WHERE price < 5;` +
        `CREATE MATERIALIZED VIEW public.${table}_totals AS SELECT count(*) AS items FROM public.${table};`,
    );
    app = await startApp({ name: "table-edit" });
    await app.waitForPage();
  });

  after(async () => {
    if (app) await app.stop();
    if (!skip) psql(`DROP TABLE IF EXISTS public.${table} CASCADE`);
  });

  // A bridge call from the page, through the front end's own client module
  // (the same module instance the workbench uses).
  async function bridgeCall(cmd, args) {
    const answer = await app.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       const link = document.querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]');
       import(link.href).then((bridge) => bridge.invoke(cmd, args))
         .then((value) => done({ ok: value }), (error) => done({ err: error instanceof Error ? String(error) : error }));`,
      cmd,
      args,
    );
    assert.ok(!("err" in answer), `${cmd} failed: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  }

  // Clicks the "name" cell of the row whose id is `id` in the open table's
  // grid (the grid's accessible table), which opens the cell's editor.
  // The cell is focused first (which selects it; the row's id cell before
  // it, as the grid ignores a second focus of the cell it saw last), then
  // clicked (which activates the selected cell).
  async function openNameCell(id) {
    for (const [column, action] of [["id", "focus"], ["name", "focus"], ["name", "click"]]) {
      await app.driver.wait(
        () =>
          app.driver.executeScript(
          `const grid = document.querySelector("section.orvane-table:not([hidden]) table[role=grid]");
           if (!grid) return false;
           const headers = [...grid.querySelectorAll("thead th")].map((th) => th.textContent.replace(/ [▲▼]$/, ""));
           const idAt = headers.indexOf("id"), nameAt = headers.indexOf("name");
           for (const row of grid.querySelectorAll("tbody tr")) {
             const cells = row.querySelectorAll("td");
             if (cells[idAt]?.textContent === arguments[0]) {
               cells[headers.indexOf(arguments[2])][arguments[1]]();
               return true;
             }
           }
           return false;`,
            String(id),
            action,
            column,
          ),
        10000,
        `no row with id ${id} in the grid`,
      );
      await new Promise((done) => setTimeout(done, 200));
    }
    return app.find("#portal textarea", { timeoutMs: 5000 });
  }

  async function editName(id, value) {
    // The editor must open on the name cell (its text now): an editor that
    // opened on another cell, the grid re-rendering under the clicks, is
    // closed and the cell tried again.
    const rows = await gridRows();
    const current = rows.find((row, at) => at > 0 && row[0] === String(id))?.[rows[0].indexOf("name")];
    let editor = null;
    for (let attempt = 0; attempt < 3 && !editor; attempt++) {
      const opened = await openNameCell(id);
      if ((await opened.getAttribute("value")) === current) editor = opened;
      else {
        await opened.sendKeys(Key.ESCAPE);
        await app.driver.wait(
          async () => (await app.driver.executeScript('return document.querySelectorAll("#portal textarea").length')) === 0,
          5000,
        );
      }
    }
    assert.ok(editor, `the editor of the name in row ${id} never opened on "${current}"`);
    // To the end, then every character deleted: the old value is gone.
    await editor.sendKeys(Key.END, ...Array(40).fill(Key.BACK_SPACE), value, Key.ENTER);
    await app.driver.wait(async () => (await app.findAll("#portal textarea")).length === 0, 5000, "the cell editor stayed open");
  }

  async function gridRows() {
    return app.readGrid("section.orvane-table:not([hidden]) table[role=grid]");
  }

  test("open the table from the tree, edit a cell, then meet a conflict", async () => {
    const status = await bridgeCall("get_secure_storage_status", {});
    if (!JSON.stringify(status).includes('"secured"')) await bridgeCall("activate_secure_storage", {});
    await bridgeCall("save_postgres_profile", {
      request: {
        workspace: { newName: "E2E", color: "blue" },
        environment: { newName: "Local" },
        customName: "Grid journey",
        locked: false,
        connection: {
          host: server.host,
          port: Number(server.port),
          database,
          username: server.user,
          sslMode: "disable",
          connectTimeoutSeconds: 10,
        },
      },
    });

    // The tree lists the new profile after a refresh; its tables show under it.
    await app.click('button[title="Refresh the connection list"]');
    const profile = await app.driver.wait(
      () =>
        app.driver.executeScript(
          `return [...document.querySelectorAll("li[data-profile-id]")]
             .find((row) => row.querySelector(".orvane-tree__label")?.textContent === "Grid journey") ?? null;`,
        ),
      15000,
      "the saved profile never appeared in the tree",
    );
    await profile.findElement({ css: "button.orvane-tree__expander" }).click();
    const tableRow = await app.find(`li[data-table="public.${table}"]`, { timeoutMs: 30000 });
    await tableRow.click();
    await tableRow.sendKeys(Key.ENTER);

    // Rows, in key order, with the row count.
    await app.driver.wait(async () => {
      try {
        return (await gridRows()).length === 6;
      } catch {
        return false;
      }
    }, 30000, "the grid never showed the table's five rows");
    const rows = await gridRows();
    assert.deepEqual(rows[0], ["id", "name", "price"]);
    assert.deepEqual(rows[1], ["1", "item 1", "1.5"]);
    await app.findByText("5 rows", { selector: ".orvane-table__count", timeoutMs: 15000 });

    // An edit applied reaches the database.
    await editName(2, "edited in the grid");
    await app.click("button.orvane-button--primary");
    await app.findByText("Applied: 1 row changed.", { selector: ".orvane-table__applied", timeoutMs: 15000 });
    assert.equal(psql(`SELECT name FROM public.${table} WHERE id = 2`), "edited in the grid");
    await app.driver.wait(async () => JSON.stringify(await gridRows()).includes("edited in the grid"), 10000);
    await app.screenshot("table-edit");

    // Changed behind the grid's back: the next edit of that row conflicts.
    psql(`UPDATE public.${table} SET name = 'changed elsewhere' WHERE id = 2`);
    await editName(2, "second edit");
    await app.click("button.orvane-button--primary");
    const message = await app.findByText("changed or was deleted after it loaded", {
      selector: ".orvane-table__edit-error",
      timeoutMs: 15000,
    });
    assert.equal(
      await message.getText(),
      "The row with id = 2 changed or was deleted after it loaded, so these edits were not applied. Refresh the table, then review them again.",
    );
    assert.equal(psql(`SELECT name FROM public.${table} WHERE id = 2`), "changed elsewhere");
    // The edit is kept for another try.
    assert.equal(await app.text("button.orvane-button--primary"), "Apply 1 change");
    await app.screenshot("table-edit-conflict");

    // Filtering with that edit still pending asks first; discarding it runs
    // the filter, whose matches and count show.
    await app.type('input[aria-label="Filter rows"]', "id > 3", { clear: true });
    await app.type('input[aria-label="Filter rows"]', Key.ENTER);
    await app.click(".orvane-table__held button");
    await app.findByText("2 rows match the filter", { selector: ".orvane-table__count", timeoutMs: 15000 });
    await app.driver.wait(async () => (await gridRows()).length === 3, 10000, "the filter did not leave two rows");
    assert.deepEqual((await gridRows()).slice(1).map((row) => row[0]), ["4", "5"]);
    assert.equal(await app.text("button.orvane-button--primary"), "Apply 0 changes");

    // Sorted by the keyboard's way (the header click's twin): newest first.
    await app.click('select[aria-label="Sort by"] option[value="desc:id"]');
    await app.driver.wait(
      async () => JSON.stringify((await gridRows()).slice(1).map((row) => row[0])) === '["5","4"]',
      10000,
      "the rows were not sorted by id, descending",
    );
    assert.equal((await gridRows())[0][0], "id ▼");

    // A filter the grid's language cannot read: the back end's words, inline.
    await app.type('input[aria-label="Filter rows"]', "id >", { clear: true });
    await app.type('input[aria-label="Filter rows"]', Key.ENTER);
    const refused = await app.find(".orvane-table__message--error", { timeoutMs: 15000 });
    assert.equal(await refused.getText(), "Orvane could not load data from this table.");

    // The same view in the dark theme, for a person to judge.
    // As the theme code switches it: the attribute and the native controls' scheme.
    await app.driver.executeScript('document.documentElement.setAttribute("data-theme", "dark"); document.documentElement.style.colorScheme = "dark";');
    await new Promise((done) => setTimeout(done, 300));
    await app.screenshot("table-edit-dark");

    assert.deepEqual(app.scriptErrors(), []);
  });

  // Views come from the catalog index, whose job loads them after the tables.
  test("a view and a materialized view are listed with their kinds and open read-only", async () => {
    await app.driver.executeScript('document.documentElement.removeAttribute("data-theme"); document.documentElement.style.colorScheme = "";');
    const view = await app.find(`li[data-table="public.${table}_cheap"][data-kind="view"]`, { timeoutMs: 30000 });
    await app.find(`li[data-table="public.${table}_totals"][data-kind="materializedView"]`);
    const schema = await app.find('li[data-schema="public"]');
    assert.equal(await schema.getAttribute("title"), "Schema public");
    await app.screenshot("table-tree-views");

    await view.click();
    await view.sendKeys(Key.ENTER);
    await app.driver.wait(async () => {
      try {
        return (await gridRows())[0]?.join() === "id,name";
      } catch {
        return false;
      }
    }, 30000, "the view's rows never showed");
    const readOnly = await app.find('section.orvane-table:not([hidden]) [data-readonly="table"]', { timeoutMs: 10000 });
    assert.match(await readOnly.getText(), /^Read-only: \S/);
    assert.equal(await (await app.find("section.orvane-table:not([hidden]) .orvane-table__edits button")).isEnabled(), false);
    await app.screenshot("table-view");
    assert.deepEqual(app.scriptErrors(), []);
  });
});
