// What the connection tree shows of the back end's ConnectionTree: rows in
// display order, with the depth and the live state of each profile.
import type { ConnectionTree } from "../bridge/commands";

export type TreeRow =
  | { kind: "workspace"; key: string; depth: 0; label: string; color: string }
  | { kind: "environment"; key: string; depth: 1; label: string; classification: string }
  | {
      kind: "profile";
      key: string;
      depth: 2;
      label: string;
      profileId: string;
      engine: string;
      detail: string;
      connected: boolean;
      locked: boolean;
      isSample: boolean;
      statusMessage: string | null;
    };

// "host:port/database" for server engines, the file for SQLite.
export function profileDetail(profile: { engine: string; host: string; port: number; database: string }): string {
  if (profile.engine === "sqlite") return profile.database;
  const server = profile.port ? `${profile.host}:${profile.port}` : profile.host;
  return profile.database ? `${server}/${profile.database}` : server;
}

// The rows of the tree, skipping the children of collapsed keys.
export function treeRows(tree: ConnectionTree, collapsed: ReadonlySet<string> = new Set()): TreeRow[] {
  const rows: TreeRow[] = [];
  for (const workspace of tree.workspaces ?? []) {
    const workspaceKey = `w:${workspace.id}`;
    rows.push({ kind: "workspace", key: workspaceKey, depth: 0, label: workspace.name, color: workspace.color });
    if (collapsed.has(workspaceKey)) continue;
    for (const environment of workspace.environments ?? []) {
      const environmentKey = `e:${environment.id}`;
      rows.push({
        kind: "environment",
        key: environmentKey,
        depth: 1,
        label: environment.name,
        classification: environment.classification,
      });
      if (collapsed.has(environmentKey)) continue;
      for (const profile of environment.connections ?? []) {
        rows.push({
          kind: "profile",
          key: `p:${profile.id}`,
          depth: 2,
          label: profile.customName || profileDetail(profile),
          profileId: profile.id,
          engine: profile.engine,
          detail: profileDetail(profile),
          connected: profile.state === "connected",
          locked: profile.locked,
          isSample: profile.isSample,
          statusMessage: profile.statusMessage ?? null,
        });
      }
    }
  }
  return rows;
}

// The workspace palette's names and the colours the tree shows for them; an
// unknown name gets no colour of its own (null).
const PALETTE: Record<string, string> = {
  blue: "#2f6fdb",
  cyan: "#0e9fb5",
  indigo: "#5254d6",
  violet: "#8a4fd8",
  rose: "#d9466f",
  red: "#d64545",
  amber: "#d99a1e",
  emerald: "#1f9d6b",
  slate: "#64748b",
};

export function workspaceSwatch(color: string): string | null {
  if (Object.prototype.hasOwnProperty.call(PALETTE, color)) return PALETTE[color];
  if (color.endsWith("-soft")) {
    const base = color.slice(0, -"-soft".length);
    if (Object.prototype.hasOwnProperty.call(PALETTE, base)) return `${PALETTE[base]}99`;
  }
  return null;
}
