import { describe, expect, it } from "vitest";
import type { CompactSqlBatch, SqlRunOutcome, SqlStatementResult } from "../bridge/sqlRunTypes";
import { appendBatch, cellText, errorMarks, FIRST_SCREEN_ROWS, prepareErrorMarks, rowAt, RunStore, type ResultSet } from "./sqlRun";

function batch(resultSetId: string, rowOffset: number, cells: CompactSqlBatch["cells"], sequence = 1): CompactSqlBatch {
  return {
    protocolVersion: 2,
    jobId: "job",
    generation: "gen",
    statementId: resultSetId.split(":")[0],
    resultSetId,
    sequence,
    rowOffset,
    startOffset: 0,
    endOffset: 10,
    columns: ["a", "b"],
    columnMetadata: [],
    kinds: "tn",
    cells,
  };
}

function statement(over: Partial<SqlStatementResult>): SqlStatementResult {
  return {
    statementId: "s",
    startOffset: 0,
    endOffset: 0,
    status: "completed",
    elapsedMs: 1,
    rowsAffected: null,
    columns: [],
    resultSets: [],
    notices: [],
    message: null,
    ...over,
  };
}

function outcome(statements: SqlStatementResult[], over: Partial<SqlRunOutcome> = {}): SqlRunOutcome {
  return {
    protocolVersion: 2,
    jobId: "job",
    generation: "gen",
    sequence: 9,
    elapsedMs: 42,
    statements,
    rowLimitReached: false,
    rowLimitStoppedOnServer: false,
    ...over,
  };
}

describe("cellText", () => {
  it.each([
    [null, "NULL"],
    ["abc", "abc"],
    ["<b>x</b>", "<b>x</b>"],
    [true, "true"],
    [false, "false"],
    [{ n: "12.50" }, "12.50"],
    [{ t: "12" }, "12"],
    [{ j: '{"a":1}' }, '{"a":1}'],
    [{ u: "Value exceeds the SQL display limit (256 KiB)." }, "Value exceeds the SQL display limit (256 KiB)."],
    [{ t: "" }, ""],
  ])("shows %j as %j", (cell, text) => {
    expect(cellText(cell as never)).toBe(text);
  });
});

describe("appendBatch", () => {
  it("makes one result set per id and appends rows in order, keeping the delivered arrays", () => {
    const sets: ResultSet[] = [];
    const first = [["x", "1"]];
    appendBatch(sets, batch("s1:result-1", 0, first));
    appendBatch(sets, batch("s1:result-1", 1, [["y", null], ["z", { t: "3" }]]));
    appendBatch(sets, batch("s2:result-1", 0, [["w", "4"]]));
    expect(sets.map((s) => [s.resultSetId, s.rowCount])).toEqual([
      ["s1:result-1", 3],
      ["s2:result-1", 1],
    ]);
    expect(rowAt(sets[0], 0)).toBe(first[0]);
    expect(sets[0].batches[0]).toBe(first);
    expect(rowAt(sets[0], 2)).toEqual(["z", { t: "3" }]);
  });

  it("places a batch at its row offset even when it does not follow what is held", () => {
    const sets: ResultSet[] = [];
    appendBatch(sets, batch("s:r", 2, [["c", "3"]]));
    expect(sets[0].rowCount).toBe(3);
    expect(rowAt(sets[0], 2)).toEqual(["c", "3"]);
  });

  // Batches out of order, a gap, a batch sent again at the same offset and
  // an empty batch: each row reads from the batch that holds it.
  it.each([
    ["in order", [[0, ["a", "b"]], [2, ["c"]]], 3, ["a", "b", "c", undefined]],
    ["later batch first", [[2, ["c"]], [0, ["a", "b"]]], 3, ["a", "b", "c", undefined]],
    ["a gap", [[0, ["a"]], [3, ["d"]]], 4, ["a", undefined, undefined, "d"]],
    ["same offset again", [[0, ["a", "b"]], [0, ["x", "y"]]], 2, ["x", "y", undefined, undefined]],
    ["an empty batch", [[0, ["a"]], [1, []]], 1, ["a", undefined, undefined, undefined]],
    ["between two held", [[0, ["a"]], [4, ["e"]], [2, ["c"]]], 5, ["a", undefined, "c", undefined]],
  ] as [string, [number, string[]][], number, (string | undefined)[]][])(
    "reads every row from its batch: %s",
    (_name, batches, rowCount, firstFour) => {
      const sets: ResultSet[] = [];
      for (const [offset, labels] of batches) appendBatch(sets, batch("s:r", offset, labels.map((label) => [label, "1"])));
      expect(sets[0].rowCount).toBe(rowCount);
      expect([0, 1, 2, 3].map((index) => rowAt(sets[0], index)?.[0])).toEqual(firstFour);
      expect(rowAt(sets[0], -1)).toBeUndefined();
    },
  );
});

describe("errorMarks", () => {
  it("marks the error's own offset, else the statement start plus the position, else the whole statement", () => {
    const marks = errorMarks(
      [
        statement({ status: "completed" }),
        statement({
          status: "failed",
          startOffset: 10,
          endOffset: 36,
          message: "no such column: nope",
          error: { code: null, severity: null, detail: null, hint: null, context: null, position: 8, offset: 17 },
        }),
        statement({
          status: "failed",
          startOffset: 40,
          endOffset: 50,
          message: "m2",
          error: { code: "42P01", severity: "ERROR", detail: null, hint: null, context: null, position: 3, offset: null },
        }),
        statement({ status: "failed", startOffset: 60, endOffset: 70, message: null }),
      ],
      0,
      100,
    );
    expect(marks).toEqual([
      { from: 17, to: 18, message: "no such column: nope" },
      { from: 42, to: 43, message: "m2" },
      { from: 60, to: 70, message: "The statement failed." },
    ]);
  });

  it("shifts by where a submitted selection starts and stays inside the document", () => {
    const failed = statement({
      status: "failed",
      startOffset: 0,
      endOffset: 30,
      message: "x",
      error: { code: null, severity: null, detail: null, hint: null, context: null, position: null, offset: 25 },
    });
    expect(errorMarks([failed], 5, 100)).toEqual([{ from: 30, to: 31, message: "x" }]);
    expect(errorMarks([failed], 5, 28)).toEqual([{ from: 28, to: 28, message: "x" }]);
  });
});

describe("prepareErrorMarks", () => {
  // The submitted text starts at 10 in a 40-unit document.
  const sql = "SELECT 1;\nSELEC 2;\n-- \u{1F600} x\nSELECT é;";
  it.each([
    ["a place on the second line", "near \"SELEC\": syntax error (line 2, column 1)", [[20, 21]]],
    ["a column counted in UTF-16 units past an emoji", "bad (line 3, column 7)", [[35, 36]]],
    ["no place in the message", "This connection is locked and only read-only SQL can run.", []],
    ["a line past the text", "bad (line 9, column 1)", []],
    ["a column past its line", "bad (line 1, column 40)", []],
    ["a place that is not the message's end", "bad (line 1, column 1) and more", []],
  ])("%s", (_name, message, expected) => {
    const marks = prepareErrorMarks(message as string, sql, 10, 60);
    expect(marks.map((m) => [m.from, m.to])).toEqual(expected);
    for (const m of marks) expect(m.message).toBe(message);
  });

  it("never marks past the document", () => {
    expect(prepareErrorMarks("bad (line 1, column 5)", "SELECT 1", 0, 3)).toEqual([]);
  });
});

describe("RunStore", () => {
  function running() {
    const store = new RunStore();
    store.begin(0, 20, 0);
    store.started("job", "gen");
    return store;
  }

  it("counts rows over result sets, returns each batch's sequence and ends with the outcome", () => {
    const store = running();
    expect(store.apply({ event: "batch", payload: batch("s1:r", 0, [["a", "1"], ["b", "2"]], 1) }, 5)).toBe(1);
    expect(store.apply({ event: "batch", payload: batch("s2:r", 0, [["c", "3"]], 2) }, 6)).toBe(2);
    expect(store.rowCount).toBe(3);
    expect(store.firstBatchAt).toBe(5);
    const described = statement({
      statementId: "s3",
      resultSets: [{ resultSetId: "s3:r", columns: [{ name: "n", databaseType: null, typeOid: null, nullable: null }] }],
    });
    expect(store.apply({ event: "complete", payload: outcome([described]) }, 9)).toBeNull();
    expect(store.phase).toBe("completed");
    expect(store.elapsedMs).toBe(42);
    // A result set that had no rows still gets its tab.
    expect(store.resultSets.map((s) => [s.resultSetId, s.rowCount])).toEqual([
      ["s1:r", 2],
      ["s2:r", 1],
      ["s3:r", 0],
    ]);
  });

  it("ignores messages of another job or generation and anything after the end", () => {
    const store = running();
    expect(store.apply({ event: "batch", payload: { ...batch("s:r", 0, [["a", "1"]]), jobId: "other" } }, 1)).toBeNull();
    expect(store.apply({ event: "batch", payload: { ...batch("s:r", 0, [["a", "1"]]), generation: "old" } }, 1)).toBeNull();
    store.apply({ event: "cancelled", payload: outcome([]) }, 2);
    expect(store.phase).toBe("cancelled");
    expect(store.apply({ event: "batch", payload: batch("s:r", 0, [["a", "1"]]) }, 3)).toBeNull();
    expect(store.rowCount).toBe(0);
  });

  it("a failed run keeps its message and marks the failed statement; a new run clears the last one", () => {
    const store = running();
    const failed = statement({
      status: "failed",
      startOffset: 10,
      endOffset: 19,
      message: "no such table: nope",
      error: { code: null, severity: null, detail: null, hint: null, context: null, position: 15, offset: 24 },
    });
    store.apply({ event: "failed", payload: outcome([failed], { message: "no such table: nope" }) }, 3);
    expect(store.phase).toBe("failed");
    expect(store.outcome?.message).toBe("no such table: nope");
    // The offset lies past the document's 20 units: clamped to its end.
    expect(store.marks).toEqual([{ from: 20, to: 20, message: "no such table: nope" }]);
    store.begin(0, 20, 10);
    expect([store.phase, store.marks, store.outcome, store.resultSets]).toEqual(["connecting", [], null, []]);
  });

  it("holds 1M rows as appended arrays with a batch costing no copy of earlier rows", () => {
    const store = running();
    const rows: [string, string][] = Array.from({ length: 5000 }, (_, i) => [`r${i}`, `${i}`]);
    const started = performance.now();
    for (let b = 0; b < 200; b++) store.apply({ event: "batch", payload: batch("s:r", b * 5000, rows, b + 1) }, 1);
    expect(store.rowCount).toBe(1_000_000);
    expect(rowAt(store.resultSets[0], 999_999)).toEqual(["r4999", "4999"]);
    expect(rowAt(store.resultSets[0], 500_001)).toEqual(["r1", "1"]);
    // Each batch's array is kept as delivered.
    expect(store.resultSets[0].batches).toHaveLength(200);
    expect(store.resultSets[0].batches[199]).toBe(rows);
    expect(performance.now() - started).toBeLessThan(2000);
  });

  it("tells its listeners at once of what is on screen and of an outcome, of rows out of sight once per notice", () => {
    const notices: (() => void)[] = [];
    const store = new RunStore((work) => notices.push(work));
    store.begin(0, 20, 0);
    store.started("job", "gen");
    let heard = 0;
    store.subscribe(() => heard++);
    // A new result set, then rows on its first screen: at once.
    store.apply({ event: "batch", payload: batch("s:r", 0, [["a", "1"]], 1) }, 1);
    store.apply({ event: "batch", payload: batch("s:r", 1, [["a", "1"]], 2) }, 1);
    expect([heard, notices.length]).toEqual([2, 0]);
    // Rows out of sight: there at once, heard of at the notice.
    for (let b = 0; b < 10; b++) store.apply({ event: "batch", payload: batch("s:r", 1000 + b, [["a", "1"]], b + 3) }, 1);
    expect([store.rowCount, heard, notices.length]).toEqual([1010, 2, 1]);
    notices[0]();
    expect(heard).toBe(3);
    // The grid scrolled to those rows: a batch there is drawn at once.
    store.setView({ resultSetId: "s:r", first: 1005, last: 1030 });
    store.apply({ event: "batch", payload: batch("s:r", 1010, [["a", "1"]], 13) }, 1);
    expect([heard, notices.length]).toEqual([4, 1]);
    store.apply({ event: "batch", payload: batch("t:r", 0, [["a", "1"]], 14) }, 1);
    expect([heard, notices.length]).toEqual([5, 1]);
    store.apply({ event: "batch", payload: batch("s:r", 2000, [["a", "1"]], 15) }, 1);
    expect(notices).toHaveLength(2);
    store.apply({ event: "complete", payload: outcome([]) }, 2);
    expect([store.phase, heard]).toEqual(["completed", 6]);
  });

  describe("onScreen", () => {
    // Two result sets are held: s1:r (rows 0..) and s2:r.
    const cases: [string, { resultSetId: string; first: number; last: number } | null, string, number, number, boolean][] = [
      ["no grid yet: the first set's first rows", null, "s1:r", 0, 5, true],
      ["no grid yet: the first set past its first screen", null, "s1:r", FIRST_SCREEN_ROWS, 5, false],
      ["no grid yet: a batch reaching into the first screen", null, "s1:r", FIRST_SCREEN_ROWS - 1, 5, true],
      ["no grid yet: another set", null, "s2:r", 0, 5, false],
      ["the grid's rows", { resultSetId: "s1:r", first: 500, last: 530 }, "s1:r", 490, 20, true],
      ["above the grid's rows", { resultSetId: "s1:r", first: 500, last: 530 }, "s1:r", 0, 500, false],
      ["below the grid's rows", { resultSetId: "s1:r", first: 500, last: 530 }, "s1:r", 531, 100, false],
      ["the grid shows another set", { resultSetId: "s2:r", first: 0, last: 30 }, "s1:r", 0, 5, false],
      ["an empty batch", null, "s1:r", 0, 0, false],
    ];
    it.each(cases)("%s", (_name, view, resultSetId, rowOffset, count, expected) => {
      const store = running();
      store.apply({ event: "batch", payload: batch("s1:r", 0, [["a", "1"]], 1) }, 1);
      store.apply({ event: "batch", payload: batch("s2:r", 0, [["a", "1"]], 2) }, 1);
      if (view) store.setView(view);
      const cells = Array.from({ length: count }, () => ["a", "1"]);
      expect(store.onScreen({ resultSetId, rowOffset, cells })).toBe(expected);
    });

    it("forgets a grid that went, unless another took its place, and a new run forgets it too", () => {
      const store = running();
      store.apply({ event: "batch", payload: batch("s1:r", 0, [["a", "1"]], 1) }, 1);
      const far = { resultSetId: "s1:r", rowOffset: 900, cells: [["a", "1"]] };
      store.setView({ resultSetId: "s1:r", first: 890, last: 920 });
      expect(store.onScreen(far)).toBe(true);
      store.clearView("s2:r");
      expect(store.onScreen(far)).toBe(true);
      store.clearView("s1:r");
      expect(store.onScreen(far)).toBe(false);
      store.setView({ resultSetId: "s1:r", first: 890, last: 920 });
      store.begin(0, 20, 5);
      expect(store.onScreen(far)).toBe(false);
    });
  });
});
