// The records of a SQL run as the back end writes them: the prepared plan,
// the start reply, the channel's messages and the completion snapshots.
// Offsets count UTF-16 code units of the submitted text, as JavaScript
// strings do.

export type SqlExecutionScope = "selection" | "currentStatement" | "script";
export type SqlSafetyLevel = "readOnly" | "mutation" | "highRisk";

export interface PrepareSqlRequest {
  editorId: string;
  profileId: string;
  sql: string;
  scope: SqlExecutionScope;
  cursorOffset?: number | null;
  // 0 or absent: no limit.
  statementTimeoutMs?: number;
  ddlLockTimeoutMs?: number;
}

export interface PreparedSqlStatement {
  statementId: string;
  startOffset: number;
  endOffset: number;
  safety: SqlSafetyLevel;
  reason: string;
  statementClass: string;
}

export interface PreparedSqlPlan {
  planId: string;
  editorId: string;
  profileId: string;
  statements: PreparedSqlStatement[];
  requiresConfirmation: boolean;
}

export interface StartSqlQueryResult {
  protocolVersion: number;
  jobId: string;
  generation: string;
  editorId: string;
  profileId: string;
}

export interface SqlRunIdentity {
  jobId: string;
  generation: string;
}

export interface SqlColumn {
  name: string;
  databaseType: string | null;
  typeOid: number | null;
  nullable: boolean | null;
}

// A cell of a channel batch: a bare string of its column's kind, another
// string kind {"t"|"n"|"j": text}, an unavailable cell {"u": reason}, null
// or a boolean.
export type CompactCell = string | null | boolean | { t?: string; n?: string; j?: string; u?: string };

export interface CompactSqlBatch {
  protocolVersion: number;
  jobId: string;
  generation: string;
  statementId: string;
  resultSetId: string;
  sequence: number;
  rowOffset: number;
  startOffset: number;
  endOffset: number;
  columns: string[];
  columnMetadata: SqlColumn[];
  kinds: string;
  cells: CompactCell[][];
}

export interface SqlStatementError {
  code: string | null;
  severity: string | null;
  detail: string | null;
  hint: string | null;
  context: string | null;
  position: number | null;
  offset: number | null;
}

export interface SqlStatementResult {
  statementId: string;
  startOffset: number;
  endOffset: number;
  status: "completed" | "failed" | "skipped";
  elapsedMs: number;
  rowsAffected: number | null;
  columns: string[];
  resultSets: { resultSetId: string; columns: SqlColumn[] }[];
  notices: string[];
  message: string | null;
  error?: SqlStatementError;
}

export interface SqlRunOutcome {
  protocolVersion: number;
  jobId: string;
  generation: string;
  sequence: number;
  elapsedMs: number;
  // Only a failed run has a message of its own.
  message?: string;
  statements: SqlStatementResult[];
  rowLimitReached: boolean;
  rowLimitStoppedOnServer: boolean;
}

export type SqlRunMessage =
  | { event: "batch"; payload: CompactSqlBatch }
  | { event: "complete" | "failed" | "cancelled"; payload: SqlRunOutcome };

export interface CompletionRelation {
  schemaName: string;
  name: string;
  columns: { name: string; databaseType: string }[];
}

export interface CompletionSnapshot {
  relations: CompletionRelation[];
}
