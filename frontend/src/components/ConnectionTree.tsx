// The saved connections: workspaces, environments and profiles with their
// live state, as the back end lists them. Names and messages are shown as
// text.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, errorText, type ConnectionTree as Tree } from "../bridge/commands";
import { treeRows, workspaceSwatch } from "../state/connectionTree";
// BEGIN connections
import { openProfile, useTreeActions } from "./connections/TreeActions";
import { connections, useConnectedProfiles } from "../state/connections";
// END connections
import { ProfileObjects, type TableRef } from "./table/ProfileObjects";

type Load = { state: "loading" } | { state: "loaded"; tree: Tree } | { state: "failed"; message: string };

export function ConnectionTree({
  onOpenEditor,
  onOpenTable,
}: {
  onOpenEditor: (profileId: string, title: string) => void;
  onOpenTable?: (table: TableRef) => void;
}) {
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  // Profiles whose objects are shown (collapsed by default).
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggleObjects = (profileId: string) =>
    setExpanded((previous) => {
      const next = new Set(previous);
      if (!next.delete(profileId)) next.add(profileId);
      return next;
    });

  // Only the latest listing is shown: an earlier one that answers late is
  // dropped.
  const latest = useRef(0);
  const refresh = useCallback(() => {
    const request = ++latest.current;
    setLoad({ state: "loading" });
    call("list_connection_tree").then(
      (tree) => {
        if (request === latest.current) setLoad({ state: "loaded", tree });
      },
      (error) => {
        if (request === latest.current) setLoad({ state: "failed", message: errorText(error) });
      },
    );
  }, []);

  useEffect(refresh, [refresh]);

  // BEGIN connections
  // A command that answers with the tree replaces the shown one; the live
  // state follows every listing.
  const setTree = useCallback((tree: Tree) => {
    ++latest.current;
    setLoad({ state: "loaded", tree });
  }, []);
  useEffect(() => {
    if (load.state === "loaded") connections.seed(load.tree);
  }, [load]);
  useConnectedProfiles();
  const actions = useTreeActions({ tree: load.state === "loaded" ? load.tree : null, setTree, onOpenEditor });
  // END connections

  const rows = useMemo(() => (load.state === "loaded" ? treeRows(load.tree, collapsed) : []), [load, collapsed]);

  const toggle = (key: string) =>
    setCollapsed((previous) => {
      const next = new Set(previous);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  return (
    <nav className="orvane-tree" aria-label="Connections">
      <header className="orvane-pane-header">
        <span>Connections</span>
        {/* BEGIN connections */}
        <button
          type="button"
          className="orvane-icon-button"
          onClick={() => actions.addConnection()}
          title="Add a connection (Ctrl+N)"
          aria-label="Add a connection"
        >
          +
        </button>
        {/* END connections */}
        <button type="button" className="orvane-icon-button" onClick={refresh} title="Refresh the connection list">
          ↻
        </button>
      </header>
      {load.state === "loading" && <p className="orvane-tree__note">Loading connections…</p>}
      {load.state === "failed" && (
        <p className="orvane-tree__note orvane-tree__note--error" role="alert">
          {load.message}
        </p>
      )}
      {load.state === "loaded" && rows.length === 0 && <p className="orvane-tree__note">No saved connections yet.</p>}
      <ul
        className="orvane-tree__list"
        role="tree"
        onKeyDown={(event) => {
          if (event.key === "n" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            actions.addConnection();
          }
        }}
      >
        {rows.map((row) =>
          row.kind === "profile" ? (
            <Fragment key={row.key}>
            <li
              aria-expanded={onOpenTable ? expanded.has(row.profileId) : undefined}
              role="treeitem"
              tabIndex={0}
              className="orvane-tree__row orvane-tree__row--profile"
              style={{ paddingLeft: 12 + row.depth * 14 }}
              title={connections.stateOf(row.profileId).message ?? row.statusMessage ?? row.detail}
              data-profile-id={row.profileId}
              data-live={connections.stateOf(row.profileId).state}
              onDoubleClick={() => openProfile(row, onOpenEditor)}
              onContextMenu={(event) => {
                event.preventDefault();
                actions.openMenu(row, event.clientX, event.clientY);
              }}
              onKeyDown={(event) => {
                if (actions.onRowKey(row, event)) return;
                if (event.key === "Enter") openProfile(row, onOpenEditor);
                else if (onOpenTable && (event.key === "ArrowRight" || event.key === "ArrowLeft")) {
                  event.preventDefault();
                  if (expanded.has(row.profileId) !== (event.key === "ArrowRight")) toggleObjects(row.profileId);
                }
              }}
            >
              {onOpenTable && (
                <button
                  type="button"
                  className="orvane-tree__chevron orvane-tree__expander"
                  aria-label={`${expanded.has(row.profileId) ? "Hide" : "Show"} the tables of ${row.label}`}
                  tabIndex={-1}
                  onClick={(event) => {
                    event.stopPropagation();
                    toggleObjects(row.profileId);
                  }}
                  onDoubleClick={(event) => event.stopPropagation()}
                >
                  {expanded.has(row.profileId) ? "▾" : "▸"}
                </button>
              )}
              <span
                className={`orvane-dot orvane-dot--${connections.stateOf(row.profileId).state}`}
                aria-label={connections.stateOf(row.profileId).state === "connected" ? "connected" : connections.stateOf(row.profileId).state === "connecting" ? "connecting" : "not connected"}
              />
              <span className="orvane-tree__label">{row.label}</span>
              <span className="orvane-tree__engine">{row.engine}</span>
              {row.locked && <span className="orvane-tree__badge">locked</span>}
            </li>
            {/* BEGIN connections: the row's error, where it happened */}
            {connections.stateOf(row.profileId).state !== "connected" && connections.stateOf(row.profileId).message && (
              <li role="none" className="orvane-tree__row-error" style={{ paddingLeft: 26 + row.depth * 14 }}>
                {connections.stateOf(row.profileId).message}
              </li>
            )}
            {/* END connections */}
            {onOpenTable && expanded.has(row.profileId) && (
              <ProfileObjects
                profileId={row.profileId}
                engine={row.engine}
                depth={row.depth + 1}
                onOpenTable={onOpenTable}
              />
            )}
            </Fragment>
          ) : (
            <li
              key={row.key}
              role="treeitem"
              tabIndex={0}
              aria-expanded={!collapsed.has(row.key)}
              className={`orvane-tree__row orvane-tree__row--${row.kind}`}
              style={{ paddingLeft: 12 + row.depth * 14 }}
              onClick={() => toggle(row.key)}
              onContextMenu={(event) => {
                event.preventDefault();
                actions.openMenu(row, event.clientX, event.clientY);
              }}
              onKeyDown={(event) => {
                if (actions.onRowKey(row, event)) return;
                if (event.key === "Enter" || event.key === " ") toggle(row.key);
              }}
            >
              <span className="orvane-tree__chevron">{collapsed.has(row.key) ? "▸" : "▾"}</span>
              {row.kind === "workspace" && <span className="orvane-swatch" style={{ background: workspaceSwatch(row.color) ?? "var(--orvane-muted)" }} />}
              <span className="orvane-tree__label">{row.label}</span>
            </li>
          ),
        )}
      </ul>
      {actions.elements}
    </nav>
  );
}
