import { describe, expect, it } from "vitest";
import type { PreparedSqlPlan, SqlSafetyLevel } from "../../bridge/sqlRunTypes";
import { planRiskRows, SHOWN_STATEMENTS } from "./PlanRisks";

function plan(levels: SqlSafetyLevel[]): PreparedSqlPlan {
  return {
    planId: "p",
    editorId: "e",
    profileId: "x",
    requiresConfirmation: levels.includes("highRisk"),
    statements: levels.map((safety, i) => ({
      statementId: `s${i}`,
      startOffset: i * 10,
      endOffset: i * 10 + 9,
      safety,
      reason: "",
      statementClass: "other",
    })),
  } as PreparedSqlPlan;
}

describe("planRiskRows", () => {
  it("lists the riskiest statements first, in script order within a level, and counts the rest", () => {
    const levels: SqlSafetyLevel[] = ["readOnly", "mutation", "readOnly", "highRisk", "mutation", "readOnly", "highRisk"];
    const { shown, hidden } = planRiskRows(plan(levels));
    expect(shown.map((r) => r.index)).toEqual([3, 6, 1, 4, 0]);
    expect(shown).toHaveLength(SHOWN_STATEMENTS);
    expect(hidden).toBe(2);
  });

  it("shows a short plan whole", () => {
    const { shown, hidden } = planRiskRows(plan(["readOnly"]));
    expect(shown.map((r) => r.statement.safety)).toEqual(["readOnly"]);
    expect(hidden).toBe(0);
  });
});
