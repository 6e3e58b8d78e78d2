// Connections in the real window, as a new user meets them:
//   - the sample connection is in the tree and opens with one key (Enter):
//     it connects and an editor opens on it;
//   - a PostgreSQL connection to the test server is added through the form:
//     Test shows the report, Save is refused until secure storage is active,
//     the form's guide activates it (the test keyring is the Secret Service)
//     and saves; the new profile is connected from its row menu (Shift+F10)
//     and shows as connected in the tree. A screenshot of the tree and the
//     form is kept as connections*.png.
//
// The PostgreSQL part needs the test server of scripts/test
// (ORVANE_TEST_PG_HOST/_PORT/_USER); without it that test is skipped.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();
const pg = {
  host: process.env.ORVANE_TEST_PG_HOST,
  port: process.env.ORVANE_TEST_PG_PORT,
  user: process.env.ORVANE_TEST_PG_USER,
};
const noServer = pg.host && pg.port && pg.user ? false : "no test PostgreSQL (ORVANE_TEST_PG_* unset)";

// The first element matching `selector` whose text content is `text` (a
// narrow tree cuts long labels short on screen, so its content counts).
async function elementWithText(app, selector, text, timeoutMs = 15000) {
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

// The tree row of the profile whose label is `label`.
async function profileRow(app, label) {
  const labelElement = await elementWithText(app, '[role="tree"] [data-profile-id] .orvane-tree__label', label);
  return app.driver.executeScript('return arguments[0].closest("[data-profile-id]");', labelElement);
}

async function waitLive(app, row, state, timeoutMs = 20000) {
  await app.driver.wait(
    async () => (await row.getAttribute("data-live")) === state,
    timeoutMs,
    `the row never showed "${state}"; its title: ${await row.getAttribute("title")}`,
  );
}

describe("connections", { skip, timeout: 240000 }, () => {
  let app = null;

  before(async () => {
    app = await startApp({ name: "connections" });
    await app.waitForPage();
  });

  after(async () => {
    if (app) await app.stop();
  });

  test("the sample connection is listed and opens with Enter", async () => {
    const row = await profileRow(app, "Sample coffee shop");
    assert.equal(await row.getAttribute("data-live"), "offline");
    await row.sendKeys(Key.ENTER);
    await waitLive(app, row, "connected");
    // The editor opened on it is titled with the profile's name.
    await elementWithText(app, '[role="tab"]', "Sample coffee shop");
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("a PostgreSQL connection is added, tested, saved and connected", { skip: noServer }, async () => {
    await app.click('button[aria-label="Add a connection"]');
    await app.find('[role="dialog"][aria-label="New connection"]');
    await app.type('input[name="customName"]', "E2E PostgreSQL");
    await app.type('input[name="host"]', pg.host, { clear: true });
    await app.type('input[name="port"]', pg.port, { clear: true });
    await app.type('input[name="username"]', pg.user, { clear: true });
    await app.type('input[name="database"]', "app");

    // A wrong port first: the back end's error is shown as it comes.
    await app.type('input[name="port"]', "1", { clear: true });
    await app.click(".orvane-form__actions button:nth-child(1)");
    const error = await app.find('.orvane-form [role="alert"]', { timeoutMs: 20000 });
    assert.notEqual((await error.getText()).trim(), "");
    await app.type('input[name="port"]', pg.port, { clear: true });

    await app.click(".orvane-form__actions button:nth-child(1)");
    const report = await app.find('[aria-label="Test report"]', { timeoutMs: 20000 });
    assert.match(await report.getText(), /^Connected to app · /);

    // The database lookup lists the server's databases.
    await app.findByText("List databases", { selector: "button" }).then((button) => button.click());
    await app.find('[aria-label="Databases on the server"]', { timeoutMs: 20000 });
    await app.screenshot("connections-form");

    // Saving needs secure storage: the form says so and activates it.
    await app.click('.orvane-form button[type="submit"]');
    const activate = await app.findByText("Activate secure storage and save", { selector: "button", timeoutMs: 20000 });
    assert.match(await app.text(".orvane-form__guide"), /Secure storage must be activated before saving a connection\./);
    await activate.click();
    await app.driver.wait(
      async () => (await app.findAll('[role="dialog"]')).length === 0,
      20000,
      "the form did not close after saving",
    );

    // Saving opened the connection.
    const row = await profileRow(app, "E2E PostgreSQL");
    await waitLive(app, row, "connected");

    // Disconnect and connect again from the row menu, by keyboard.
    const menuItems = async () => {
      await (await profileRow(app, "E2E PostgreSQL")).sendKeys(Key.chord(Key.SHIFT, Key.F10));
      await app.find('[role="menu"]');
      const items = await app.findAll('[role="menu"] [role="menuitem"]');
      return { items, labels: await Promise.all(items.map((item) => item.getText())) };
    };
    let menu = await menuItems();
    assert.deepEqual(menu.labels, ["Connect and open editor", "Disconnect", "Edit…", "Unlock", "Move to…", "Delete…"]);
    await menu.items[1].click();
    await waitLive(app, await profileRow(app, "E2E PostgreSQL"), "offline");
    menu = await menuItems();
    assert.equal(menu.labels[1], "Connect");
    await menu.items[1].click();
    await waitLive(app, await profileRow(app, "E2E PostgreSQL"), "connected");
    // Unlock it from the menu: the tree drops its "locked" badge.
    menu = await menuItems();
    assert.equal(menu.labels[3], "Unlock");
    await menu.items[3].click();
    await app.driver.wait(
      async () => !(await (await profileRow(app, "E2E PostgreSQL")).getText()).includes("locked"),
      10000,
      "the profile still shows as locked",
    );
    // A lock change ends the sessions opened under the old flag: the tree
    // shows the profile offline, as the back end lists it.
    await waitLive(app, await profileRow(app, "E2E PostgreSQL"), "offline");

    // A workspace is created from a workspace row's menu, by keyboard.
    const workspaceRow = await elementWithText(app, '[role="tree"] .orvane-tree__row--workspace .orvane-tree__label', "Local");
    await app.driver
      .executeScript('return arguments[0].closest("[role=treeitem]");', workspaceRow)
      .then((row) => row.sendKeys(Key.chord(Key.SHIFT, Key.F10)));
    await (await app.findByText("New workspace…", { selector: '[role="menu"] [role="menuitem"]' })).click();
    await app.type('[role="menu"] input[aria-label="Workspace name"]', `E2E Team${Key.ENTER}`);
    await elementWithText(app, '[role="tree"] .orvane-tree__row--workspace .orvane-tree__label', "E2E Team");

    const shot = await app.screenshot("connections");
    console.log(`e2e screenshot: ${shot}`);
    // The same view in the dark theme, for a look at its contrast.
    const theme = await app.driver.executeScript(
      'const t = document.documentElement.dataset.theme; document.documentElement.dataset.theme = "dark"; return t ?? null;',
    );
    await app.screenshot("connections-dark");
    await app.driver.executeScript(
      "if (arguments[0] === null) delete document.documentElement.dataset.theme; else document.documentElement.dataset.theme = arguments[0];",
      theme,
    );
    assert.deepEqual(app.scriptErrors(), []);
  });
});
