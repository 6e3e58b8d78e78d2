// The quit confirmation's flow over stand-in steps (the bridge's
// close_application refusal is the back end's CommandError object), the
// registry of quit reasons, and which keys the workbench takes as shortcuts.
import { describe, expect, it } from "vitest";
import { createQuitFlow, type QuitSteps } from "./quit";
import { quitReasons, registerQuitGuard } from "./quitGuards";
import { shortcutFor, SHORTCUTS, type KeyPress } from "./shortcuts";

const RUNNING = {
  code: "sql_transaction_invalid_state",
  message: "Finish or cancel running SQL queries before closing, restarting, or installing an update.",
};

function steps(reasons: string[][], closeAnswers: (unknown | Error)[]) {
  const log: string[] = [];
  let asked = 0;
  const given: QuitSteps = {
    reasons: () => {
      log.push("reasons");
      return reasons[Math.min(asked++, reasons.length - 1)];
    },
    flush: async () => {
      log.push("flush");
    },
    cancelRuns: async () => {
      log.push("cancel-runs");
    },
    close: async () => {
      log.push("close");
      const answer = closeAnswers.shift();
      if (answer !== null) throw answer;
      return null;
    },
  };
  return { given, log };
}

describe("the quit flow", () => {
  it("with nothing to lose, saves the tabs and closes at once without a sheet", async () => {
    const { given, log } = steps([[]], [null]);
    const flow = createQuitFlow(given);
    await flow.requested();
    expect(log).toEqual(["flush", "reasons", "close"]);
    expect(flow.get()).toEqual({ open: false });
  });

  it("shows the back end's refusal in the sheet when a quit without reasons is refused", async () => {
    const { given } = steps([[]], [RUNNING]);
    const flow = createQuitFlow(given);
    await flow.requested();
    expect(flow.get()).toEqual({ open: true, reasons: [], busy: false, error: RUNNING.message });
  });

  it("asks when there are reasons; Cancel keeps the application and closes nothing", async () => {
    const { given, log } = steps([["A query is running in “Query 1”; quitting cancels it."]], []);
    const flow = createQuitFlow(given);
    await flow.requested();
    expect(flow.get()).toMatchObject({ open: true, reasons: ["A query is running in “Query 1”; quitting cancels it."] });
    // A second request while the sheet is open changes nothing.
    await flow.requested();
    flow.cancel();
    expect(flow.get()).toEqual({ open: false });
    expect(log).not.toContain("close");
  });

  it("Quit cancels the runs before the tabs are saved and the application is closed", async () => {
    const { given, log } = steps([["reason"]], [null]);
    const flow = createQuitFlow(given);
    await flow.requested();
    log.length = 0;
    await flow.confirm();
    expect(log).toEqual(["cancel-runs", "flush", "close"]);
    // Busy until the application ends: no second Quit, no Cancel.
    expect(flow.get()).toMatchObject({ open: true, busy: true });
    flow.cancel();
    await flow.confirm();
    expect(log.filter((step) => step === "close")).toHaveLength(1);
    expect(flow.get()).toMatchObject({ open: true, busy: true });
  });

  it("a refused Quit leaves the sheet open with the refusal and the reasons as they are now", async () => {
    const { given } = steps([["first"], ["now"]], [{ code: "sql_transaction_invalid_state", message: "The transaction is still open." }]);
    const flow = createQuitFlow(given);
    await flow.requested();
    await flow.confirm();
    expect(flow.get()).toEqual({ open: true, reasons: ["now"], busy: false, error: "The transaction is still open." });
  });
});

describe("quit reasons", () => {
  it("come from every registered guard in order; unregistering removes one registration", () => {
    const guard = () => ["same guard"];
    const stop1 = registerQuitGuard(guard);
    const stop2 = registerQuitGuard(guard);
    const stop3 = registerQuitGuard(() => ["", "An open transaction in editor 2 (Local PG)"]);
    expect(quitReasons()).toEqual(["same guard", "same guard", "An open transaction in editor 2 (Local PG)"]);
    stop1();
    stop1();
    expect(quitReasons()).toEqual(["same guard", "An open transaction in editor 2 (Local PG)"]);
    stop2();
    stop3();
    expect(quitReasons()).toEqual([]);
  });

  it("a guard that throws still stops a silent quit", () => {
    const stop = registerQuitGuard(() => {
      throw new Error("grid state unreadable");
    });
    expect(quitReasons()).toEqual(["Orvane could not check for unsaved work: grid state unreadable"]);
    stop();
  });
});

describe("shortcuts", () => {
  const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });

  it.each([
    [press("Enter", { ctrlKey: true }), "run"],
    [press("Enter", { metaKey: true }), "run"],
    [press("Enter", { ctrlKey: true, shiftKey: true }), "run-script"],
    [press("Escape"), "cancel"],
    [press("t", { ctrlKey: true }), "new-tab"],
    [press("T", { ctrlKey: true }), "new-tab"], // Caps Lock on
    [press("w", { ctrlKey: true }), "close-tab"],
    [press("Tab", { ctrlKey: true }), "next-tab"],
    [press("Tab", { ctrlKey: true, shiftKey: true }), "previous-tab"],
    [press("PageDown", { ctrlKey: true }), "next-tab"],
    [press("PageUp", { ctrlKey: true }), "previous-tab"],
    [press("F1"), "help"],
    [press(",", { ctrlKey: true }), "settings"],
    // Typing stays typing.
    [press("Enter"), null],
    [press("t"), null],
    [press("Tab"), null],
    [press("w", { ctrlKey: true, altKey: true }), null], // AltGr
    [press("T", { ctrlKey: true, shiftKey: true }), null],
    [press("Escape", { shiftKey: true }), null],
    [press("Enter", { ctrlKey: true, altKey: true }), null],
  ])("%o gives %s", (key, action) => {
    expect(shortcutFor(key)).toBe(action);
  });

  it("the help lists every action once", () => {
    const actions = SHORTCUTS.map((s) => s.action);
    expect(new Set(actions).size).toBe(actions.length);
    expect(actions.sort()).toEqual(
      ["cancel", "close-tab", "help", "new-tab", "next-tab", "previous-tab", "run", "run-script", "settings"].sort(),
    );
  });
});
