import { describe, expect, it } from "vitest";
import type { CompactSqlBatch, SqlRunOutcome, SqlStatementResult } from "../bridge/sqlRunTypes";
import { appendBatch, cellText, errorMarks, prepareErrorMarks, RunStore, type ResultSet } from "./sqlRun";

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
    expect(sets.map((s) => [s.resultSetId, s.rows.length])).toEqual([
      ["s1:result-1", 3],
      ["s2:result-1", 1],
    ]);
    expect(sets[0].rows[0]).toBe(first[0]);
    expect(sets[0].rows[2]).toEqual(["z", { t: "3" }]);
  });

  it("places a batch at its row offset even when it does not follow what is held", () => {
    const sets: ResultSet[] = [];
    appendBatch(sets, batch("s:r", 2, [["c", "3"]]));
    expect(sets[0].rows.length).toBe(3);
    expect(sets[0].rows[2]).toEqual(["c", "3"]);
  });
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
    expect(store.resultSets.map((s) => [s.resultSetId, s.rows.length])).toEqual([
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
    expect(store.resultSets[0].rows[999_999]).toEqual(["r4999", "4999"]);
    expect(performance.now() - started).toBeLessThan(2000);
  });
});
