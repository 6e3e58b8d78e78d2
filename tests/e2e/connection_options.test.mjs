// The connection form's options in the real window:
//   - a MariaDB connection checked against the test CA (verify-full) is
//     tested, and the report shows how it is secured: encrypted, the
//     certificate checked with host name against the CA file; a screenshot of
//     the form with its TLS section is kept as connection-options-tls.png;
//   - a CA path that names no file: the back end's message stands on the CA
//     field, which takes the focus;
//   - a CA that signed nothing the server uses (verify-ca): the back end's
//     refusal is shown below the form and no report appears;
//   - a PEM client certificate for MariaDB, which takes a PKCS#12 bundle:
//     the back end's message stands on the certificate field;
//   - saved with the test CA (secure storage activated through the form's
//     guide), the profile connects, and its edit form shows the TLS mode and
//     the CA file again;
//   - SQL Server: its own TLS modes, its instance checked on the field, a CA
//     file but no client certificate; its test answers with the back end's
//     error (no server listens here);
//   - PostgreSQL with a client certificate (the role orvane_cert logs in by
//     certificate): as PEM with its key, and as a PKCS#12 bundle whose wrong
//     password is reported on the certificate field and whose right one
//     connects; the report says the certificate was sent;
//   - DuckDB: the test answers with the back end's refusal, as worded.
//
// The MariaDB and PostgreSQL parts need the test servers of scripts/test
// (ORVANE_TEST_MARIADB_HOST/_PORT/_USER/_CA/_OTHER_CA/_CLIENT_PEM,
// ORVANE_TEST_PG_PORT/_CA/_CLIENT_CERT/_CLIENT_KEY/_CLIENT_P12/
// _CLIENT_P12_PASSWORD); without them those tests are skipped.
import assert from "node:assert/strict";
import { basename } from "node:path";
import { after, before, describe, test } from "node:test";

import { Key } from "selenium-webdriver";

import { startApp } from "./lib/app.mjs";
import { requireDisplay } from "./lib/environment.mjs";

const skip = requireDisplay();
const maria = {
  host: process.env.ORVANE_TEST_MARIADB_HOST,
  port: process.env.ORVANE_TEST_MARIADB_PORT,
  user: process.env.ORVANE_TEST_MARIADB_USER,
  ca: process.env.ORVANE_TEST_MARIADB_CA,
  otherCa: process.env.ORVANE_TEST_MARIADB_OTHER_CA,
  clientPem: process.env.ORVANE_TEST_MARIADB_CLIENT_PEM,
};
const noServer =
  maria.host && maria.port && maria.user && maria.ca && maria.otherCa && maria.clientPem
    ? false
    : "no test MariaDB with its CA (ORVANE_TEST_MARIADB_* unset)";
const pg = {
  port: process.env.ORVANE_TEST_PG_PORT,
  ca: process.env.ORVANE_TEST_PG_CA,
  cert: process.env.ORVANE_TEST_PG_CLIENT_CERT,
  key: process.env.ORVANE_TEST_PG_CLIENT_KEY,
  p12: process.env.ORVANE_TEST_PG_CLIENT_P12,
  p12Password: process.env.ORVANE_TEST_PG_CLIENT_P12_PASSWORD,
};
const noPostgres = Object.values(pg).every(Boolean) ? false : "no test PostgreSQL with TLS files (ORVANE_TEST_PG_* unset)";

const TEST_BUTTON = ".orvane-form__actions button:nth-child(1)";

// Chooses an option of a form's <select> as a user's pick does (React hears
// the change event).
async function choose(app, name, value) {
  const select = await app.find(`.orvane-form select[name="${name}"]`);
  await app.driver.executeScript(
    `const select = arguments[0];
     if (![...select.options].some((option) => option.value === arguments[1])) throw new Error("no option " + arguments[1]);
     select.value = arguments[1];
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    select,
    value,
  );
}

// Empties a form's text field as a user's deleting does (React hears the
// input event).
async function empty(app, name) {
  const input = await app.find(`.orvane-form input[name="${name}"]`);
  await app.driver.executeScript(
    `Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(arguments[0], "");
     arguments[0].dispatchEvent(new Event("input", { bubbles: true }));`,
    input,
  );
}

// Clicks Test and waits for the form to settle: the report, an error below
// the form, or an error on a field.
async function runTest(app) {
  await app.click(TEST_BUTTON);
  await app.driver.wait(
    async () =>
      (await app.findAll('[aria-label="Test report"], .orvane-form__outcome [role="alert"], [data-field-error][role="alert"]'))
        .length > 0,
    30000,
    "the test never answered",
  );
}

describe("connection options", { skip, timeout: 240000 }, () => {
  let app = null;

  before(async () => {
    app = await startApp({ name: "connection_options" });
    await app.waitForPage();
  });

  after(async () => {
    if (app) await app.stop();
  });

  test("a MariaDB connection over TLS checked against the test CA", { skip: noServer }, async () => {
    await app.click('button[aria-label="Add a connection"]');
    await app.find('[role="dialog"][aria-label="New connection"]');
    await choose(app, "engine", "mariadb");
    await app.type('input[name="customName"]', "E2E MariaDB TLS");
    await app.type('input[name="host"]', maria.host, { clear: true });
    await app.type('input[name="port"]', maria.port, { clear: true });
    await app.type('input[name="username"]', maria.user, { clear: true });
    await app.type('input[name="database"]', "mysql");

    // No file fields while TLS is off: nothing would be read.
    await choose(app, "sslMode", "disable");
    assert.equal((await app.findAll('input[name="caCertificatePath"]')).length, 0);

    await choose(app, "sslMode", "verify-full");
    await app.type('input[name="caCertificatePath"]', maria.ca);
    // MariaDB takes a bundle: no separate key field appears with a certificate.
    assert.equal((await app.findAll('input[name="clientKeyPath"]')).length, 0);
    await runTest(app);
    const report = await app.text('[aria-label="Test report"]');
    assert.match(report, /^Connected to mysql · /);
    assert.match(report, /Encryption: yes \(TLSv1\.[23]\)/);
    assert.match(report, new RegExp(`Server certificate: checked \\(chain and host name\\) against ${basename(maria.ca).replace(/\./g, "\\.")}`));
    const shot = await app.screenshot("connection-options-tls");
    console.log(`e2e screenshot: ${shot}`);
    // The same view in the dark theme, for a look at its contrast.
    const theme = await app.driver.executeScript(
      'const t = document.documentElement.dataset.theme; document.documentElement.dataset.theme = "dark"; return t ?? null;',
    );
    await app.screenshot("connection-options-tls-dark");
    await app.driver.executeScript(
      "if (arguments[0] === null) delete document.documentElement.dataset.theme; else document.documentElement.dataset.theme = arguments[0];",
      theme,
    );

    // A CA path that names no file: the back end's words, on the CA field.
    const missing = `${maria.ca}.missing`;
    await app.type('input[name="caCertificatePath"]', missing, { clear: true });
    await runTest(app);
    const onField = await app.text('[data-field-error="caCertificatePath"]');
    assert.equal(onField, `Orvane could not read the CA certificate file ${missing}: file not found.`);
    assert.equal(await app.driver.executeScript("return document.activeElement.name;"), "caCertificatePath");
    assert.equal((await app.findAll('[aria-label="Test report"]')).length, 0);
    await app.screenshot("connection-options-tls-error");
    // Changing the path takes the stale message away.
    await app.type('input[name="caCertificatePath"]', "x");
    assert.equal((await app.findAll('[data-field-error="caCertificatePath"]')).length, 0);

    // A CA that signed nothing the server uses: the chain check fails and
    // the back end's refusal stands below the form.
    await choose(app, "sslMode", "verify-ca");
    await app.type('input[name="caCertificatePath"]', maria.otherCa, { clear: true });
    await runTest(app);
    const refusal = await app.text('.orvane-form__outcome [role="alert"]');
    assert.notEqual(refusal.trim(), "");
    assert.doesNotMatch(refusal, /^Connected/);
    assert.equal((await app.findAll('[aria-label="Test report"]')).length, 0);
    console.log(`e2e: the refusal with a CA that signed nothing: ${refusal}`);

    // MariaDB takes the client certificate as a bundle: a PEM file (here a
    // certificate and its key in one) is refused on the certificate field.
    await app.type('input[name="clientCertificatePath"]', maria.clientPem);
    await runTest(app);
    assert.match(
      await app.text('[data-field-error="clientCertificatePath"]'),
      new RegExp(`^The client certificate ${maria.clientPem.replace(/[.]/g, "\\.")} needs its private key\\.`),
    );
    await empty(app, "clientCertificatePath");

    // Saved with the test CA: secure storage is activated on the way, the
    // profile connects, and its edit form shows the TLS settings again.
    await choose(app, "sslMode", "verify-full");
    await app.type('input[name="caCertificatePath"]', maria.ca, { clear: true });
    await app.click('.orvane-form button[type="submit"]');
    const activate = await app.findByText("Activate secure storage and save", { selector: "button", timeoutMs: 20000 });
    await activate.click();
    await app.driver.wait(
      async () => (await app.findAll('[role="dialog"]')).length === 0,
      20000,
      "the form did not close after saving",
    );
    const row = await app.driver.wait(
      () =>
        app.driver.executeScript(
          `const label = [...document.querySelectorAll('[role="tree"] [data-profile-id] .orvane-tree__label')]
             .find((e) => e.textContent.trim() === "E2E MariaDB TLS");
           return label ? label.closest("[data-profile-id]") : null;`,
        ),
      15000,
      "the saved profile is not in the tree",
    );
    await app.driver.wait(async () => (await row.getAttribute("data-live")) === "connected", 20000, "not connected");
    await row.sendKeys(Key.F2);
    await app.find('[role="dialog"][aria-label="Edit connection"]');
    const shown = await app.driver.executeScript(
      `const form = document.querySelector(".orvane-form");
       return ["engine", "sslMode", "caCertificatePath"].map((name) => form.querySelector("[name=" + name + "]").value);`,
    );
    assert.deepEqual(shown, ["mariadb", "verify-full", maria.ca]);

    await app.click('.orvane-form header button');
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("SQL Server's options and the back end's answer", async () => {
    await app.click('button[aria-label="Add a connection"]');
    await app.find('[role="dialog"][aria-label="New connection"]');
    await choose(app, "engine", "sqlserver");
    const modes = await app.driver.executeScript(
      'return [...document.querySelectorAll(".orvane-form select[name=sslMode] option")].map((o) => o.value);',
    );
    assert.deepEqual(modes, ["prefer", "disable", "require", "verify-full", "strict"]);
    assert.equal(await (await app.find('input[name="port"]')).getAttribute("value"), "1433");
    await app.type('input[name="instance"]', "SQL-EXPRESS");
    await app.click(TEST_BUTTON);
    assert.equal(
      await app.text('[data-field-error="instance"]'),
      "An instance name is up to 16 letters, digits, #, $ or _.",
    );
    await app.type('input[name="instance"]', "SQLEXPRESS", { clear: true });
    await choose(app, "sslMode", "strict");
    await app.find('input[name="caCertificatePath"]');
    assert.equal((await app.findAll('input[name="clientCertificatePath"]')).length, 0);
    await runTest(app);
    assert.notEqual((await app.text('.orvane-form__outcome [role="alert"]')).trim(), "");
    assert.equal((await app.findAll('[aria-label="Test report"]')).length, 0);
    await app.click('.orvane-form header button');
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("a PostgreSQL client certificate, as PEM and as a PKCS#12 bundle", { skip: noPostgres }, async () => {
    await app.click('button[aria-label="Add a connection"]');
    await app.find('[role="dialog"][aria-label="New connection"]');
    // The server's certificate names localhost only: verify-full needs it.
    await app.type('input[name="host"]', "localhost", { clear: true });
    await app.type('input[name="port"]', pg.port, { clear: true });
    await app.type('input[name="username"]', "orvane_cert", { clear: true });
    await app.type('input[name="database"]', "app");
    await choose(app, "sslMode", "verify-full");
    await app.type('input[name="caCertificatePath"]', pg.ca);
    await app.type('input[name="clientCertificatePath"]', pg.cert);
    await app.type('input[name="clientKeyPath"]', pg.key);
    await runTest(app);
    assert.match(await app.text('[aria-label="Test report"]'), /Client certificate: sent/);

    // The same identity as a bundle: first with a wrong password.
    await app.type('input[name="clientCertificatePath"]', pg.p12, { clear: true });
    await empty(app, "clientKeyPath");
    await app.type('input[name="clientCertificatePassword"]', "not the password");
    await runTest(app);
    assert.equal(
      await app.text('[data-field-error="clientCertificatePath"]'),
      `Orvane could not open the client certificate bundle ${pg.p12}: the password is wrong, or it is not a PKCS#12 (.p12, .pfx) file.`,
    );
    await app.type('input[name="clientCertificatePassword"]', pg.p12Password, { clear: true });
    await runTest(app);
    const report = await app.text('[aria-label="Test report"]');
    assert.match(report, /^Connected to app · localhost/);
    assert.match(report, /Server certificate: checked \(chain and host name\)/);
    assert.match(report, /Client certificate: sent/);
    await app.click('.orvane-form header button');
    assert.deepEqual(app.scriptErrors(), []);
  });

  test("DuckDB answers with the back end's refusal", async () => {
    await app.click('button[aria-label="Add a connection"]');
    await app.find('[role="dialog"][aria-label="New connection"]');
    await choose(app, "engine", "duckdb");
    await app.type('input[name="path"]', "/tmp/e2e.duckdb");
    await runTest(app);
    assert.equal(
      await app.text('.orvane-form__outcome [role="alert"]'),
      "This version of Orvane can't open DuckDB, Parquet, CSV or JSON files yet.",
    );
    await app.click('.orvane-form header button');
    assert.deepEqual(app.scriptErrors(), []);
  });
});
