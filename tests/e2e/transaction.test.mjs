// Manual transactions in a SQL editor, in the real window, against the test
// PostgreSQL server (ORVANE_TEST_PG_*), a SQLite file made for the test and,
// when its variables are set, the test MariaDB server (ORVANE_TEST_MARIADB_*):
//   - the editor is switched to manual mode and Begin pressed: the toolbar
//     and the status bar read "In transaction";
//   - a row inserted in the editor is not seen by another connection
//     (psql, the sqlite3 shell or the mariadb client) until Commit, and is
//     gone after Rollback;
//   - in manual mode the first statement begins the transaction by itself;
//   - on PostgreSQL a failing statement leaves the transaction failed: Commit
//     is not offered, the next statement is refused with the back end's
//     words, and Rollback (from the keyboard) clears it;
//   - Begin on the locked sample connection shows the back end's refusal;
//   - on PostgreSQL a transaction whose backend is ended under it: Commit
//     reports the loss in the back end's words and commits nothing, and the
//     editor runs again on a new connection; lost again, a run meets the
//     loss and the toolbar reads disconnected.
// A screenshot of the in-transaction state is saved. The tables have
// per-process names and are dropped afterwards. Skipped without an X display
// (see lib/environment.mjs) or without the PostgreSQL variables, unless
// ORVANE_REQUIRE_SERVERS=1.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";
import { mariadbClient, psql as psqlAs, serverSkip, testMariadb, testPostgres } from "./lib/servers.mjs";

const pg = testPostgres;
const maria = testMariadb;

const skip = requireDisplay() || serverSkip(pg);
const mariaSkip = skip || (maria.host && maria.port ? false : "no test MariaDB server");
const table = `e2e_txn_${process.pid}`;
const mariaDatabase = `e2e_txn_${process.pid}`;

// SQL as the servers' superusers, from outside the application: another
// connection. The output of the last statement.
const psql = (sql) => psqlAs(pg, "app", sql);

// The sqlite3 shell on a database file: another connection.
function sqlite(file, sql) {
  return execFileSync("sqlite3", ["-batch", file, sql], { timeout: 30000 }).toString().trim();
}

const mariadb = (sql) => mariadbClient(maria, sql);

// Ends the editor's backend, the one idle inside its transaction.
const TERMINATE =
  "SELECT bool_and(pg_terminate_backend(pid)) FROM pg_stat_activity " +
  "WHERE datname = 'app' AND state = 'idle in transaction' AND pid <> pg_backend_pid()";

const PANEL = ".orvane-tabs__panel:not([hidden])";
const EDITOR = `${PANEL} .cm-content`;
const BAR = `${PANEL} .orvane-txn`;

describe("manual transactions in a SQL editor", { skip, timeout: 300000 }, () => {
  let app = null;

  before(async () => {
    psql(`DROP TABLE IF EXISTS public.${table}; CREATE TABLE public.${table} (id int PRIMARY KEY, name text);`);
    if (!mariaSkip) {
      mariadb(
        `DROP DATABASE IF EXISTS ${mariaDatabase}; CREATE DATABASE ${mariaDatabase};` +
          `CREATE TABLE ${mariaDatabase}.${table} (id int PRIMARY KEY, name text) ENGINE=InnoDB;`,
      );
    }
    app = await startApp({ name: "transaction" });
    await app.waitForPage();
    const status = await bridgeCall("get_secure_storage_status", {});
    if (!JSON.stringify(status).includes('"secured"')) await bridgeCall("activate_secure_storage", {});
  });

  after(async () => {
    if (app) await app.stop();
    if (!skip) psql(`DROP TABLE IF EXISTS public.${table}`);
    if (!mariaSkip) mariadb(`DROP DATABASE IF EXISTS ${mariaDatabase}`);
  });

  // A bridge call from the page, through the front end's own client module.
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

  // Saves a profile, shows it in the tree and opens its editor.
  async function openEditor(command, name, connection) {
    await bridgeCall(command, {
      request: {
        workspace: { newName: `E2E ${name}`, color: "blue" },
        environment: { newName: "Local" },
        customName: name,
        locked: false,
        connection,
      },
    });
    await app.click('button[title="Refresh the connection list"]');
    const profile = await app.driver.wait(
      () =>
        app.driver.executeScript(
          `return [...document.querySelectorAll(".orvane-tree__row--profile")]
             .find((row) => row.querySelector(".orvane-tree__label")?.textContent === arguments[0]) ?? null;`,
          name,
        ),
      15000,
      `the profile ${name} never appeared in the tree`,
    );
    await app.driver.actions().doubleClick(profile).perform();
    await app.driver.wait(
      async () => (await app.text('.orvane-tabs__tab[data-active="true"] .orvane-tabs__title')) === name,
      10000,
      `no editor tab for ${name}`,
    );
    await app.find(BAR);
  }

  // The active editor's transaction bar, once no operation is under way.
  async function settled() {
    await app.driver.wait(
      async () => (await app.driver.executeScript(`return document.querySelector(arguments[0])?.dataset.busy ?? "no"`, BAR)) === "no",
      20000,
      "a transaction operation never ended",
    );
    return app.driver.executeScript(
      `const bar = document.querySelector(arguments[0]);
       const text = (selector) => bar.querySelector(selector)?.textContent ?? null;
       const button = (label) => [...bar.querySelectorAll("button")].find((b) => b.textContent === label);
       return {
         status: bar.dataset.transactionStatus,
         mode: bar.dataset.transactionMode,
         shown: text(".orvane-txn__status"),
         error: text(".orvane-txn__error"),
         statusBar: document.querySelector(".orvane-status__transaction")?.textContent ?? null,
         offered: ["Begin", "Commit", "Rollback"].filter((label) => button(label) && !button(label).disabled),
       };`,
      BAR,
    );
  }

  async function waitForStatus(status) {
    await app.driver.wait(
      async () => (await settled()).status === status,
      20000,
      `the transaction never read ${status}`,
    );
    return settled();
  }

  async function press(label) {
    const button = await app.driver.wait(
      () =>
        app.driver.executeScript(
          `return [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent === arguments[1] && !b.disabled) ?? null`,
          BAR,
          label,
        ),
      10000,
      `${label} is not offered`,
    );
    await button.click();
  }

  async function setMode(value) {
    await app.click(`${BAR} select[aria-label="Transaction mode"] option[value="${value}"]`);
    await app.driver.wait(async () => (await settled()).mode === value, 10000, `the mode did not become ${value}`);
  }

  // Replaces the editor's text, runs it and waits for the run and the
  // transaction state read after it.
  async function run(sql) {
    await app.driver.executeScript(`const run = document.querySelector(".orvane-run"); if (run) run.dataset.phase = "stale";`);
    const editor = await app.find(EDITOR);
    await editor.click();
    await editor.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await editor.sendKeys(sql);
    await app.driver.executeScript('document.querySelectorAll(".cm-tooltip-autocomplete").forEach((e) => e.remove())');
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await app.driver.wait(
      async () =>
        ["completed", "failed", "cancelled"].includes(
          await app.driver.executeScript('return document.querySelector(".orvane-run")?.dataset.phase ?? null'),
        ),
      30000,
      `the run of ${sql} did not end`,
    );
    await new Promise((done) => setTimeout(done, 150));
    return app.driver.executeScript('return document.querySelector(".orvane-run")?.dataset.phase');
  }

  async function runText() {
    return app.driver.executeScript('return document.querySelector(".orvane-run")?.textContent ?? ""');
  }

  test("PostgreSQL: Begin, insert, unseen elsewhere, Rollback; the implicit begin, Commit, and a failed transaction rolled back", async () => {
    await openEditor("save_postgres_profile", "Txn PG", {
      host: pg.host,
      port: Number(pg.port),
      database: "app",
      username: pg.user,
      sslMode: "disable",
      connectTimeoutSeconds: 10,
    });
    let state = await settled();
    assert.equal(state.status, "idle");
    assert.equal(state.mode, "autoCommit");
    assert.equal(state.statusBar, "Auto-commit · Idle");

    await setMode("manual");
    await press("Begin");
    state = await waitForStatus("inTransaction");
    assert.equal(state.shown, "In transaction");
    assert.equal(state.statusBar, "Manual · In transaction");
    assert.deepEqual(state.offered, ["Commit", "Rollback"]);
    assert.equal(state.error, null);

    assert.equal(await run(`INSERT INTO public.${table} VALUES (1, 'inside')`), "completed", await runText());
    assert.equal((await waitForStatus("inTransaction")).statusBar, "Manual · In transaction");
    // Another connection does not see the uncommitted row.
    assert.equal(psql(`SELECT count(*) FROM public.${table}`), "0");
    await app.screenshot("transaction-open");
    // The same in the dark theme, for a person to judge, then back.
    await app.driver.executeScript('document.documentElement.setAttribute("data-theme", "dark"); document.documentElement.style.colorScheme = "dark";');
    await new Promise((done) => setTimeout(done, 300));
    await app.screenshot("transaction-open-dark");
    await app.driver.executeScript('document.documentElement.setAttribute("data-theme", "light"); document.documentElement.style.colorScheme = "light";');
    // The mode cannot change under an open transaction.
    assert.equal(
      await app.driver.executeScript(`return document.querySelector(arguments[0] + " select").disabled`, BAR),
      true,
    );

    await press("Rollback");
    state = await waitForStatus("idle");
    assert.deepEqual(state.offered, ["Begin"]);
    assert.equal(state.statusBar, "Manual · Idle");
    assert.equal(psql(`SELECT count(*) FROM public.${table}`), "0");

    // Manual mode: the first statement begins by itself; Commit makes the
    // row visible to others.
    assert.equal(await run(`INSERT INTO public.${table} VALUES (2, 'kept')`), "completed", await runText());
    await waitForStatus("inTransaction");
    assert.equal(psql(`SELECT count(*) FROM public.${table}`), "0");
    await press("Commit");
    await waitForStatus("idle");
    assert.equal(psql(`SELECT string_agg(id || ':' || name, ',') FROM public.${table}`), "2:kept");

    // A failing statement leaves the transaction failed.
    assert.equal(await run(`INSERT INTO public.${table} VALUES (2, 'duplicate')`), "failed");
    assert.match(await runText(), /duplicate key value violates unique constraint/);
    state = await waitForStatus("failedTransaction");
    assert.equal(state.shown, "Failed transaction");
    assert.deepEqual(state.offered, ["Rollback"]);
    assert.equal(state.statusBar, "Manual · Failed transaction");
    await app.screenshot("transaction-failed");
    // Nothing more runs until it is rolled back: the back end's refusal.
    assert.equal(await run("SELECT 1"), "failed");
    assert.match(await runText(), /That transaction control is not valid for the current transaction state\./);
    // Rollback from the keyboard.
    const rollback = await app.driver.executeScript(
      `return [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent === "Rollback")`,
      BAR,
    );
    await app.driver.executeScript("arguments[0].focus()", rollback);
    await app.driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await waitForStatus("idle");
    assert.equal(await run(`SELECT count(*) FROM public.${table}`), "completed", await runText());
    // That count began a transaction of its own (manual mode); back to
    // auto-commit after rolling it back.
    await waitForStatus("inTransaction");
    await press("Rollback");
    await waitForStatus("idle");
    await setMode("autoCommit");
    assert.equal(await run(`INSERT INTO public.${table} VALUES (3, 'auto')`), "completed", await runText());
    assert.equal((await settled()).status, "idle");
    assert.equal(psql(`SELECT count(*) FROM public.${table}`), "2");
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("Begin on the locked sample connection is refused inline, in the back end's words", async () => {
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
      async () => (await app.text('.orvane-tabs__tab[data-active="true"] .orvane-tabs__title')) === "Sample coffee shop",
      10000,
      "no editor tab for the sample connection",
    );
    await press("Begin");
    const state = await settled();
    assert.equal(state.error, "This connection is locked and only read-only SQL can run.");
    assert.equal(state.status, "idle");
    assert.deepEqual(state.offered, ["Begin"]);
    // Back to the PostgreSQL editor for what follows.
    const pgTab = await app.driver.executeScript(
      'return [...document.querySelectorAll(".orvane-tabs__title")].find((tab) => tab.textContent === "Txn PG")',
    );
    await pgTab.click();
    await app.driver.wait(
      async () => (await app.text('.orvane-tabs__tab[data-active="true"] .orvane-tabs__title')) === "Txn PG",
      10000,
    );
  });

  test("PostgreSQL: a transaction lost with its connection is reported, never committed, and the next run starts anew", async () => {
    await setMode("manual");
    await press("Begin");
    await waitForStatus("inTransaction");
    assert.equal(await run(`INSERT INTO public.${table} VALUES (4, 'lost')`), "completed", await runText());
    await waitForStatus("inTransaction");
    // The editor's backend ends under it.
    assert.equal(psql(TERMINATE), "t");
    const LOST =
      "The database connection was lost while a transaction was open, so its uncommitted changes were rolled back. " +
      "Run again to reconnect.";
    await press("Commit");
    let state = await waitForStatus("disconnected");
    assert.equal(state.error, LOST);
    assert.deepEqual(state.offered, []);
    assert.equal(state.statusBar, "Manual · Disconnected");
    await app.screenshot("transaction-lost");
    // The back end opens a new session only for a run, which reports the
    // loss once more and then runs on a new connection, beginning anew.
    await press("Reconnect");
    assert.equal((await settled()).error, LOST);
    assert.equal(await run("SELECT 1"), "failed");
    assert.match(await runText(), /so its uncommitted changes were rolled back/);
    assert.equal(await run("SELECT 1"), "completed", await runText());
    state = await waitForStatus("inTransaction");
    assert.equal(state.error, null);
    await press("Rollback");
    await waitForStatus("idle");
    assert.equal(psql(`SELECT count(*) FROM public.${table} WHERE id = 4`), "0");

    // Lost again, this time met by a run: the run fails with the loss and
    // the toolbar follows.
    assert.equal(await run(`INSERT INTO public.${table} VALUES (5, 'lost too')`), "completed", await runText());
    await waitForStatus("inTransaction");
    assert.equal(psql(TERMINATE), "t");
    assert.equal(await run("SELECT 1"), "failed");
    assert.match(await runText(), /so its uncommitted changes were rolled back/);
    await waitForStatus("disconnected");
    assert.equal(await run("SELECT 1"), "completed", await runText());
    await waitForStatus("inTransaction");
    await press("Rollback");
    await waitForStatus("idle");
    assert.equal(psql(`SELECT count(*) FROM public.${table} WHERE id >= 4`), "0");
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("SQLite: Begin, insert, unseen by another connection, Rollback; Commit keeps a row", async () => {
    const folder = mkdtempSync(join(tmpdir(), "orvane-e2e-txn-"));
    const file = join(folder, "shop.db");
    try {
      sqlite(file, `CREATE TABLE items (id integer PRIMARY KEY, name text);`);
      await openEditor("save_sqlite_profile", "Txn SQLite", { path: file });
      await setMode("manual");
      await press("Begin");
      await waitForStatus("inTransaction");
      assert.equal(await run("INSERT INTO items VALUES (1, 'inside')"), "completed", await runText());
      await waitForStatus("inTransaction");
      assert.equal(sqlite(file, "SELECT count(*) FROM items"), "0");
      await press("Rollback");
      await waitForStatus("idle");
      assert.equal(sqlite(file, "SELECT count(*) FROM items"), "0");
      // The implicit begin of manual mode, then Commit.
      assert.equal(await run("INSERT INTO items VALUES (2, 'kept')"), "completed", await runText());
      await waitForStatus("inTransaction");
      await press("Commit");
      await waitForStatus("idle");
      assert.equal(sqlite(file, "SELECT group_concat(id || ':' || name) FROM items"), "2:kept");
      assert.deepEqual(app.scriptErrors(), []);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test("MariaDB: Begin, insert, unseen elsewhere, Rollback; a failed statement keeps the transaction open", { skip: mariaSkip }, async () => {
    await openEditor("save_mariadb_profile", "Txn MariaDB", {
      host: maria.host,
      port: Number(maria.port),
      database: mariaDatabase,
      username: maria.user,
      sslMode: "disable",
      connectTimeoutSeconds: 10,
    });
    await setMode("manual");
    await press("Begin");
    await waitForStatus("inTransaction");
    assert.equal(await run(`INSERT INTO ${table} VALUES (1, 'inside')`), "completed", await runText());
    await waitForStatus("inTransaction");
    assert.equal(mariadb(`SELECT count(*) FROM ${mariaDatabase}.${table}`), "0");
    // MariaDB keeps the transaction open after a failed statement.
    assert.equal(await run(`INSERT INTO ${table} VALUES (1, 'duplicate')`), "failed");
    const state = await waitForStatus("inTransaction");
    assert.deepEqual(state.offered, ["Commit", "Rollback"]);
    await press("Rollback");
    await waitForStatus("idle");
    assert.equal(mariadb(`SELECT count(*) FROM ${mariaDatabase}.${table}`), "0");
    assert.deepEqual(app.scriptErrors(), []);
  });
});
