// The objects under an expanded profile in the connection tree: its schemas
// (or databases) and their tables, read with list_postgres_tables, which
// connects the profile first when it is not connected. Opening a table
// (double click or Enter) opens it in a table tab.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, errorText, type PostgresCatalog } from "../../bridge/commands";
import { objectRows } from "../../state/tableView";

export interface TableRef {
  profileId: string;
  schemaName: string;
  tableName: string;
}

type Load = { state: "loading" } | { state: "loaded"; catalog: PostgresCatalog } | { state: "failed"; message: string };

export function ProfileObjects({
  profileId,
  depth,
  onOpenTable,
}: {
  profileId: string;
  depth: number;
  onOpenTable: (table: TableRef) => void;
}) {
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const latest = useRef(0);

  const read = useCallback(
    (refresh: boolean) => {
      const request = ++latest.current;
      setLoad({ state: "loading" });
      call("list_postgres_tables", { profileId, refresh }).then(
        (catalog) => {
          if (request !== latest.current) return;
          setLoad({ state: "loaded", catalog });
        },
        (error) => {
          if (request === latest.current) setLoad({ state: "failed", message: errorText(error) });
        },
      );
    },
    [profileId],
  );

  useEffect(() => {
    read(false);
    return () => {
      latest.current++;
    };
  }, [read]);

  const rows = useMemo(() => (load.state === "loaded" ? objectRows(load.catalog, collapsed) : []), [load, collapsed]);
  const indent = (extra: number) => ({ paddingLeft: 12 + (depth + extra) * 14 });

  const toggle = (key: string) =>
    setCollapsed((previous) => {
      const next = new Set(previous);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  if (load.state === "loading") {
    return (
      <li className="orvane-tree__note" style={indent(0)} role="none">
        Loading tables…
      </li>
    );
  }
  if (load.state === "failed") {
    return (
      <li className="orvane-tree__note orvane-tree__note--error" style={indent(0)} role="alert">
        {load.message}{" "}
        <button type="button" className="orvane-link-button" onClick={() => read(false)}>
          Retry
        </button>
      </li>
    );
  }
  return (
    <>
      {rows.length === 0 && (
        <li className="orvane-tree__note" style={indent(0)} role="none">
          No tables.
        </li>
      )}
      {rows.map((row) =>
        row.kind === "schema" ? (
          <li
            key={row.key}
            role="treeitem"
            tabIndex={0}
            aria-expanded={!collapsed.has(row.key)}
            className="orvane-tree__row orvane-tree__row--schema"
            style={indent(0)}
            onClick={() => toggle(row.key)}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                toggle(row.key);
              }
            }}
          >
            <span className="orvane-tree__chevron">{collapsed.has(row.key) ? "▸" : "▾"}</span>
            <span className="orvane-tree__label">{row.label}</span>
            <span className="orvane-tree__engine">{row.tableCount}</span>
          </li>
        ) : (
          <li
            key={row.key}
            role="treeitem"
            tabIndex={0}
            className="orvane-tree__row orvane-tree__row--table"
            style={indent(1)}
            data-table={`${row.schemaName}.${row.tableName}`}
            title={`Open ${row.schemaName}.${row.tableName} (Enter)`}
            onDoubleClick={() => onOpenTable({ profileId, schemaName: row.schemaName, tableName: row.tableName })}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                onOpenTable({ profileId, schemaName: row.schemaName, tableName: row.tableName });
              }
            }}
          >
            <span className="orvane-tree__icon" aria-hidden="true">
              ▦
            </span>
            <span className="orvane-tree__label">{row.label}</span>
            {row.partitioned && <span className="orvane-tree__badge">partitioned</span>}
          </li>
        ),
      )}
      <li role="none" style={indent(0)} className="orvane-tree__note">
        <button type="button" className="orvane-link-button" onClick={() => read(true)}>
          Refresh tables
        </button>
      </li>
    </>
  );
}
