// Starts the real Orvane executable under WebKitWebDriver and drives its
// window: the shared ground of the end-to-end tests.
//
//   const app = await startApp({ name: "startup" });
//   try {
//     await app.waitForPage();
//     ...
//   } finally {
//     await app.stop();
//   }
//
// What startApp does:
//   - a private home folder (mode 700) under the system's temporary folder,
//     with the XDG_* folders and XDG_RUNTIME_DIR unset, so the app sees no
//     data of the person running the tests;
//   - WebKitWebDriver on a free loopback port, inside its own private session
//     bus (dbus-run-session) and its own process group: the app, its web
//     processes and whatever the bus starts belong to that group; on that
//     bus an unlocked test keyring answers as the Secret Service;
//   - a WebDriver session whose browser is the built executable, started with
//     "--automation" (the switch that lets WebKitWebDriver drive the window;
//     a normal start never accepts automation).
//
// stop() takes a last screenshot (<name>-at-stop.png), ends the app with
// SIGTERM (its normal quit path), closes the session, then kills whatever is
// left of the group and removes the home folder. Every group started here is
// also killed, and every home folder removed, when the Node process exits or
// is ended by SIGINT, SIGTERM or SIGHUP, so a failing or interrupted test
// leaves nothing running.
//
// Environment:
//   ORVANE_E2E_APP        the orvane executable (default: build/orvane)
//   ORVANE_E2E_ARTIFACTS  where screenshots and logs go (default:
//                         build/e2e-artifacts)
//   DISPLAY               the X display the window opens on
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
  closeSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { By, Capabilities, WebDriver, until } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "..", "..", "..");

// The page's root element: the front end renders into it.
export const ROOT_SELECTOR = "#app";
// The title of the application's page.
export const PAGE_TITLE = "Orvane";
// A performance mark the front end may set once its workbench is shown; when
// present it is the page's own "ready" moment.
export const READY_MARK = "orvane-ready";
// Lines WebKit writes for the page's console errors and uncaught script
// errors ("CONSOLE JS ERROR ...", "CONSOLE ERROR ...", "CONSOLE SECURITY
// ERROR ..."); the automation switch turns that output on.
const CONSOLE_ERROR_LINE = /CONSOLE (?:[A-Z]+ )*ERROR\b/;

export function appPath() {
  return process.env.ORVANE_E2E_APP || join(repoRoot, "build", "orvane");
}

export function artifactsDir() {
  const dir = process.env.ORVANE_E2E_ARTIFACTS || join(repoRoot, "build", "e2e-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// ---------------------------------------------------------------------------
// Process groups: every one started here dies with this process.

const liveGroups = new Set();
const liveHomes = new Set();

function killGroup(group, signal) {
  try {
    process.kill(-group, signal);
    return true;
  } catch {
    return false; // already gone
  }
}

function groupAlive(group) {
  return killGroup(group, 0);
}

process.on("exit", () => {
  for (const group of liveGroups) killGroup(group, "SIGKILL");
  for (const home of liveHomes) rmSync(home, { recursive: true, force: true });
});
for (const [signal, code] of [
  ["SIGINT", 130],
  ["SIGTERM", 143],
  ["SIGHUP", 129],
]) {
  process.on(signal, () => process.exit(code)); // the exit handler kills the groups
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// `promise`, or a failure naming `what` once `limitMs` has passed; the timer
// never holds the process open.
async function within(limitMs, what, promise) {
  let timer;
  const expired = new Promise((_, failed) => {
    timer = setTimeout(() => failed(new Error(`timed out after ${limitMs} ms waiting for ${what}`)), limitMs);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

async function waitUntil(what, limitMs, condition, everyMs = 50) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${limitMs} ms waiting for ${what}`);
    await sleep(everyMs);
  }
}

async function freeLoopbackPort() {
  return new Promise((done, failed) => {
    const server = createServer();
    server.unref();
    server.on("error", failed);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// ---------------------------------------------------------------------------
// /proc readings.

// Clock ticks per second of /proc/<pid>/stat's start time (USER_HZ): 100 on
// every Linux build this project runs on.
const TICKS_PER_SECOND = 100;

function readStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  // The command name is in parentheses and may hold spaces.
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  // fields[0] is field 3 of the file (state).
  return { ppid: Number(fields[1]), pgrp: Number(fields[2]), startTicks: Number(fields[19]) };
}

// When the process started, in milliseconds since the epoch (10 ms
// resolution): its start in ticks since boot, placed on the wall clock
// through the current uptime.
export function processStartEpochMs(pid) {
  const { startTicks } = readStat(pid);
  const uptimeSeconds = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const now = Date.now();
  return now - (uptimeSeconds * 1000 - (startTicks * 1000) / TICKS_PER_SECOND);
}

// Processes of a process group, with the executable each one runs.
function groupMembers(group) {
  const members = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readStat(entry).pgrp !== group) continue;
      let exe = "";
      try {
        exe = readlinkSync(`/proc/${entry}/exe`);
      } catch {
        // a zombie, or not ours to read
      }
      members.push({ pid: Number(entry), ppid: readStat(entry).ppid, exe });
    } catch {
      // ended while we looked
    }
  }
  return members;
}

// Resident and proportional set sizes of a process, in KiB.
export function memoryOf(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m")) || [])[1] || NaN);
  return { rssKiB: field("Rss"), pssKiB: field("Pss") };
}

// ---------------------------------------------------------------------------
// The application under the driver.

export class App {
  constructor({ name, driver, group, appPid, home, driverLog, artifacts, keyringPassword }) {
    this.name = name;
    this.keyringPassword = keyringPassword;
    this.driver = driver;
    this.group = group;
    this.pid = appPid;
    this.home = home;
    this.driverLog = driverLog;
    this.artifacts = artifacts;
    this.startedAtMs = processStartEpochMs(appPid);
    this.stopped = false;
  }

  // The app's and its web processes' output so far (the driver passes its
  // own output and the app's to the same file).
  log() {
    try {
      return readFileSync(this.driverLog, "utf8");
    } catch {
      return "";
    }
  }

  // The page's console errors and uncaught script errors so far.
  scriptErrors() {
    return this.log()
      .split("\n")
      .filter((line) => CONSOLE_ERROR_LINE.test(line));
  }

  // The page's state as waitForPage judges it.
  async pageState() {
    return this.driver.executeScript(
      `const root = document.querySelector(arguments[0]);
       const splash = document.getElementById("orvane-boot-splash");
       const style = splash && getComputedStyle(splash);
       return {
         title: document.title,
         readyState: document.readyState,
         root: root !== null,
         rendered: root !== null && root.childElementCount > 0,
         bootReady: document.documentElement.classList.contains("orvane-boot-ready"),
         splashGone: !style || style.display === "none" || style.visibility === "hidden",
       };`,
      ROOT_SELECTOR,
    );
  }

  // Waits until the page is ready: the application's title, its root
  // element rendered, the front end has taken over from the boot splash
  // ("orvane-boot-ready" on <html>) and the splash has faded out, so a
  // screenshot shows the page. Gives the start-up timings (startupTimings).
  async waitForPage({ timeoutMs = 30000 } = {}) {
    let state = null;
    try {
      await waitUntil("the page to be ready", timeoutMs, async () => {
        state = await this.pageState();
        return state.title === PAGE_TITLE && state.rendered && state.bootReady && state.splashGone;
      });
    } catch (error) {
      error.message += `; last seen: ${JSON.stringify(state)}`;
      throw error;
    }
    const seenAtMs = Date.now();
    // The first paint is recorded a moment after it happens.
    try {
      await waitUntil("the first contentful paint entry", 2000, () =>
        this.driver.executeScript('return performance.getEntriesByName("first-contentful-paint").length > 0'),
      );
    } catch {
      // reported as null
    }
    return this.startupTimings(seenAtMs);
  }

  // Start-up figures in milliseconds after the executable started: the
  // page's navigation start, DOMContentLoaded, load event end, first
  // contentful paint, the READY_MARK when the page sets it, and the moment
  // the test saw the page ready (an upper bound: it includes WebDriver's own
  // session start-up). pageReadyMs is the page's own ready moment: the mark
  // when present, else the later of the load event and the first paint.
  async startupTimings(seenAtMs = Date.now()) {
    const page = await this.driver.executeScript(`
      const navigation = performance.getEntriesByType("navigation")[0];
      const paint = performance.getEntriesByName("first-contentful-paint")[0];
      const mark = performance.getEntriesByName(arguments[0], "mark")[0];
      return {
        timeOrigin: performance.timeOrigin,
        domContentLoaded: navigation ? navigation.domContentLoadedEventEnd : null,
        loadEventEnd: navigation ? navigation.loadEventEnd : null,
        firstContentfulPaint: paint ? paint.startTime : null,
        readyMark: mark ? mark.startTime : null,
      };`, READY_MARK);
    const since = (offset) => (offset == null ? null : Math.round(page.timeOrigin + offset - this.startedAtMs));
    const timings = {
      navigationStartMs: since(0),
      domContentLoadedMs: since(page.domContentLoaded),
      loadEventEndMs: since(page.loadEventEnd),
      firstContentfulPaintMs: since(page.firstContentfulPaint),
      readyMarkMs: since(page.readyMark),
      seenReadyByTestMs: Math.round(seenAtMs - this.startedAtMs),
    };
    timings.pageReadyMs =
      timings.readyMarkMs ?? Math.max(timings.loadEventEndMs ?? 0, timings.firstContentfulPaintMs ?? 0);
    return timings;
  }

  // Where the start-up went, in milliseconds after the executable started:
  //   native  the executable's own marks, written when it runs with
  //           ORVANE_STARTUP_TRACE=1 (startApp({ env })), in order:
  //           [{ label, ms }]
  //   page    the page's marks ("orvane-*" performance marks), the end of
  //           each script and style sheet's fetch and the navigation's
  //           milestones: { name: ms }
  async startupBreakdown() {
    const native = [];
    for (const line of this.log().split("\n")) {
      const match = /orvane startup trace: (\d+(?:\.\d+)?) -?\d+(?:\.\d+)? (.+)$/.exec(line);
      if (match) native.push({ label: match[2], ms: Math.round(Number(match[1]) - this.startedAtMs) });
    }
    const page = await this.driver.executeScript(`
      const offsets = {};
      const navigation = performance.getEntriesByType("navigation")[0];
      if (navigation) {
        offsets["navigation start"] = 0;
        offsets["entry page received"] = navigation.responseEnd;
        offsets["DOMContentLoaded"] = navigation.domContentLoadedEventEnd;
        offsets["load event"] = navigation.loadEventEnd;
      }
      for (const entry of performance.getEntriesByType("resource")) {
        if (/\.(js|css)$/.test(entry.name)) offsets["fetched " + new URL(entry.name).pathname] = entry.responseEnd;
      }
      for (const entry of performance.getEntriesByType("paint")) offsets[entry.name] = entry.startTime;
      for (const entry of performance.getEntriesByType("mark")) {
        if (entry.name.startsWith("orvane-")) offsets[entry.name] = entry.startTime;
      }
      return { timeOrigin: performance.timeOrigin, offsets };`);
    const pageMs = {};
    for (const [name, offset] of Object.entries(page.offsets)) {
      pageMs[name] = Math.round(page.timeOrigin + offset - this.startedAtMs);
    }
    return { native, page: pageMs };
  }

  // The app process's environment (its private bus address among it).
  environment() {
    const environment = {};
    for (const entry of readFileSync(`/proc/${this.pid}/environ`, "utf8").split("\0")) {
      const at = entry.indexOf("=");
      if (at > 0) environment[entry.slice(0, at)] = entry.slice(at + 1);
    }
    return environment;
  }

  // Memory of the app process and of each WebKit helper process it started.
  memory() {
    const figures = [];
    for (const member of groupMembers(this.group)) {
      const isApp = member.pid === this.pid;
      const isHelper = member.ppid === this.pid && /WebKit\w*Process$/.test(member.exe);
      if (!isApp && !isHelper) continue;
      try {
        figures.push({ process: isApp ? "orvane" : member.exe.split("/").pop(), pid: member.pid, ...memoryOf(member.pid) });
      } catch {
        // ended while we looked
      }
    }
    return figures;
  }

  // A screenshot of the page, saved as <artifacts>/<name>.png; gives its path.
  async screenshot(name) {
    const file = join(this.artifacts, `${name}.png`);
    writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), "base64"));
    return file;
  }

  // --- Finding and using elements ------------------------------------------

  // The first element matching the CSS selector, waiting for it to appear.
  async find(selector, { timeoutMs = 10000 } = {}) {
    return this.driver.wait(until.elementLocated(By.css(selector)), timeoutMs, `no element matches ${selector}`);
  }

  // Every element matching the CSS selector now (maybe none).
  async findAll(selector) {
    return this.driver.findElements(By.css(selector));
  }

  // The first element whose visible text contains `text` (within `selector`).
  async findByText(text, { selector = "*", timeoutMs = 10000 } = {}) {
    return this.driver.wait(
      async () => {
        for (const element of await this.driver.findElements(By.css(selector))) {
          try {
            if ((await element.getText()).includes(text)) return element;
          } catch {
            // replaced while we looked
          }
        }
        return null;
      },
      timeoutMs,
      `no ${selector} shows "${text}"`,
    );
  }

  // Waits until the element matching the selector is shown, then clicks it.
  async click(selector, options) {
    const element = await this.find(selector, options);
    await this.driver.wait(until.elementIsVisible(element), options?.timeoutMs ?? 10000);
    await element.click();
    return element;
  }

  // Types text into the element matching the selector (after clearing it
  // when `clear` is set). Keys from selenium's Key may be part of the text.
  async type(selector, text, { clear = false, ...options } = {}) {
    const element = await this.find(selector, options);
    if (clear) await element.clear();
    await element.sendKeys(text);
    return element;
  }

  // The visible text of the element matching the selector.
  async text(selector, options) {
    return (await this.find(selector, options)).getText();
  }

  // The cells of an ARIA grid or table (role="grid"/"table" or <table>), row
  // by row, as the accessibility tree offers them: header rows included.
  async readGrid(selector = '[role="grid"], [role="table"], table', options) {
    const grid = await this.find(selector, options);
    return this.driver.executeScript(
      `const rows = arguments[0].querySelectorAll('[role="row"], tr');
       return Array.from(rows, (row) =>
         Array.from(row.querySelectorAll('[role="gridcell"], [role="cell"], [role="columnheader"], [role="rowheader"], td, th'),
                    (cell) => cell.textContent));`,
      grid,
    );
  }

  // --- Ending ----------------------------------------------------------------

  // Asks the app's window to close as a window manager does for the close
  // button (WM_DELETE_WINDOW, through lib/close_window.py); fails when no
  // shown window of the app was found.
  closeWindow() {
    execFileSync("python3", [join(here, "close_window.py"), String(this.pid)], { stdio: ["ignore", "pipe", "pipe"] });
  }

  // Waits until the app process has ended on its own; false after `timeoutMs`.
  async waitForExit(timeoutMs = 15000) {
    try {
      await waitUntil("the app to exit", timeoutMs, () => !processAlive(this.pid), 100);
      return true;
    } catch {
      return false;
    }
  }

  // Takes a last screenshot (<name>-at-stop.png), ends the app with SIGTERM
  // and waits for it; false when it had to be killed. Then closes the
  // session and ends what is left of the group. With `keepHome` the home
  // folder (the app's data) stays for a later startApp({ home }) or
  // restartApp.
  async stop({ exitWaitMs = 15000, keepHome = false } = {}) {
    if (this.stopped) return true;
    this.stopped = true;
    // The last state of the page, for a person looking into a failure.
    try {
      await within(5000, "the closing screenshot", this.screenshot(`${this.name}-at-stop`));
    } catch {
      // the window may be gone already
    }
    let clean = true;
    try {
      process.kill(this.pid, "SIGTERM");
      await waitUntil("the app to exit", exitWaitMs, () => !processAlive(this.pid), 100);
    } catch {
      clean = !processAlive(this.pid);
    }
    try {
      // The browser is gone: the driver only forgets the session.
      await within(5000, "the session to close", this.driver.quit());
    } catch {
      // nothing left to close
    }
    await endGroup(this.group);
    if (!keepHome) removeHome(this.home);
    return clean;
  }
}

function removeHome(home) {
  rmSync(home, { recursive: true, force: true });
  liveHomes.delete(home);
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    // A zombie still answers; its state says it has ended.
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

async function endGroup(group) {
  if (killGroup(group, "SIGTERM")) {
    try {
      await waitUntil("the driver's process group to end", 5000, () => !groupAlive(group), 100);
    } catch {
      killGroup(group, "SIGKILL");
    }
  }
  liveGroups.delete(group);
}

// The test keyring's password per home folder: a restart on the same home
// unlocks the keyring the first start created there.
const keyringPasswords = new Map();

function keyringPasswordOf(home) {
  if (!keyringPasswords.has(home)) keyringPasswords.set(home, randomBytes(12).toString("hex"));
  return keyringPasswords.get(home);
}

const KEYRING_THEN_DRIVER = `
printf %s "$1" | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
  { echo "e2e: the test keyring did not start" >&2; exit 1; }
for tick in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.1
done
exec WebKitWebDriver "$2"`;

// Starts WebKitWebDriver and a session whose browser is the app.
//   name           names the run's log in the artefacts folder
//   env            variables added to the app's environment
//   args           arguments for the app after "--automation"
//   secretService  an unlocked test keyring answers as the desktop's Secret
//                  Service on the app's private bus (default); false: none
//                  is started (the bus may still start a locked one on
//                  demand, which would then wait for a prompt)
//   home           the home folder of an earlier app stopped with keepHome:
//                  the app starts on that app's data (a restart)
export async function startApp({
  name = "app",
  env = {},
  args = [],
  secretService = true,
  startTimeoutMs = 60000,
  home: reusedHome = null,
  keyringPassword: givenKeyringPassword = null,
} = {}) {
  const artifacts = artifactsDir();
  const home = reusedHome ?? mkdtempSync(join(tmpdir(), `orvane-e2e-${name}-`));
  const keyringPassword = givenKeyringPassword ?? keyringPasswordOf(home);
  liveHomes.add(home);
  const driverLog = join(artifacts, `${name}.log`);
  const port = await freeLoopbackPort();

  const childEnv = { ...process.env, ...env, HOME: home, NO_AT_BRIDGE: "1" };
  for (const key of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                     "DBUS_SESSION_BUS_ADDRESS"]) {
    delete childEnv[key];
  }
  const logFd = openSync(driverLog, "w");
  // On the private bus: an unlocked test keyring as the desktop's Secret
  // Service (a non-empty password makes gnome-keyring create and unlock the
  // default "login" collection under the private home), waited for until
  // it holds its bus name, then the driver.
  const driverCommand = secretService
    ? ["bash", "-c", KEYRING_THEN_DRIVER, "e2e", keyringPassword, `--port=${port}`]
    : ["WebKitWebDriver", `--port=${port}`];
  const driverProcess = spawn("dbus-run-session", ["--", ...driverCommand], {
    env: childEnv,
    cwd: home,
    detached: true, // its own process group
    stdio: ["ignore", logFd, logFd],
  });
  closeSync(logFd);
  const group = driverProcess.pid;
  liveGroups.add(group);
  const spawnFailure = new Promise((_, failed) => driverProcess.on("error", failed));
  driverProcess.unref();

  try {
    const url = `http://127.0.0.1:${port}`;
    await Promise.race([
      spawnFailure,
      waitUntil(`WebKitWebDriver on port ${port}`, 15000, async () => {
        if (!groupAlive(group)) throw new Error(`WebKitWebDriver ended at once:\n${readFileSync(driverLog, "utf8")}`);
        try {
          const response = await fetch(`${url}/status`);
          return response.ok && (await response.json()).value?.ready === true;
        } catch {
          return false;
        }
      }),
    ]);

    const capabilities = new Capabilities({
      browserName: PAGE_TITLE, // the app names itself so to the driver
      "webkitgtk:browserOptions": { binary: appPath(), args: ["--automation", ...args] },
    });
    const driver = WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    const watch = watchAppStart(group);
    try {
      await within(startTimeoutMs, "the WebDriver session (the app's start)",
                   Promise.race([driver.getSession(), watch.ended]));
    } finally {
      watch.stop();
    }
    const appPid = findApp(group);
    return new App({ name, driver, group, appPid, home, driverLog, artifacts, keyringPassword });
  } catch (error) {
    await endGroup(group);
    removeHome(home);
    let log = "";
    try {
      log = readFileSync(driverLog, "utf8");
    } catch {
      // no log
    }
    error.message += `\n--- driver and app output (${driverLog}) ---\n${log}`;
    throw error;
  }
}

// Stops `app` and starts it again on the same home folder (its data folder,
// web storage and test keyring with the same password): a restart as the
// user sees it. `options` as for startApp; the name defaults to
// "<name>-again".
export async function restartApp(app, options = {}) {
  await app.stop({ keepHome: true });
  return startApp({
    name: `${app.name}-again`,
    ...options,
    home: app.home,
    keyringPassword: app.keyringPassword,
  });
}

// Fails (`ended` rejects) as soon as the app, once the driver has started it,
// has ended: a start-up that failed would otherwise only show as the
// session's time-out. An app that ends within one look (0.1 s) is not seen.
function watchAppStart(group) {
  const app = realpathSync(appPath());
  let seen = null;
  let timer = null;
  const ended = new Promise((_, failed) => {
    timer = setInterval(() => {
      if (seen === null) {
        seen = groupMembers(group).find((member) => member.exe === app)?.pid ?? null;
      } else if (!processAlive(seen)) {
        clearInterval(timer);
        failed(new Error(`the app (pid ${seen}) ended during start-up`));
      }
    }, 100);
  });
  ended.catch(() => {}); // reported through the race, if at all
  return { ended, stop: () => clearInterval(timer) };
}

// The app's process: the one in the group running the app's executable.
function findApp(group) {
  const app = realpathSync(appPath());
  const found = groupMembers(group).filter((member) => member.exe === app);
  if (found.length !== 1) throw new Error(`expected one ${app} process in the driver's group, found ${found.length}`);
  return found[0].pid;
}
