// The risk of each statement of a prepared plan, shown as soon as the plan
// is back and before any statement has run: a label per statement
// (read-only, changes data, high risk) with the back end's reason. Long
// scripts show the riskiest statements first, then a count of the rest.
// Once the run has ended, each statement's line in the results carries its
// label instead.
import type { PreparedSqlPlan, SqlSafetyLevel } from "../../bridge/sqlRunTypes";
import "./PlanRisks.css";

const LABELS: Record<SqlSafetyLevel, string> = {
  readOnly: "Read-only",
  mutation: "Changes data",
  highRisk: "High risk",
};

const RANK: Record<SqlSafetyLevel, number> = { highRisk: 0, mutation: 1, readOnly: 2 };

// How many statements are listed one by one.
export const SHOWN_STATEMENTS = 5;

export function planRiskRows(plan: PreparedSqlPlan) {
  const rows = plan.statements.map((statement, index) => ({ index, statement }));
  rows.sort((a, b) => RANK[a.statement.safety] - RANK[b.statement.safety] || a.index - b.index);
  return { shown: rows.slice(0, SHOWN_STATEMENTS), hidden: Math.max(0, rows.length - SHOWN_STATEMENTS) };
}

export function RiskLabel({ safety }: { safety: SqlSafetyLevel }) {
  return <span className={`orvane-risk orvane-risk--${safety}`}>{LABELS[safety]}</span>;
}

export function PlanRisks({ plan }: { plan: PreparedSqlPlan }) {
  const { shown, hidden } = planRiskRows(plan);
  return (
    <ul className="orvane-plan-risks" aria-label="Statement risks">
      {shown.map(({ index, statement }) => (
        <li key={statement.statementId}>
          <RiskLabel safety={statement.safety} />
          <span>{`Statement ${index + 1}`}</span>
          {statement.reason && <span className="orvane-plan-risks__reason">{statement.reason}</span>}
        </li>
      ))}
      {hidden > 0 && <li className="orvane-plan-risks__reason">{`and ${hidden.toLocaleString("en-US")} more`}</li>}
    </ul>
  );
}
