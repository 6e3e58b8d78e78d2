// The objects under an expanded profile in the connection tree: its schemas
// (MySQL/MariaDB: databases; SQLite: the file's objects directly) with their
// tables, read with list_postgres_tables (which connects the profile first
// when it is not connected), and the views and other objects of the catalog
// index. Opening a table or view (double click or Enter) opens it in a table
// tab; a view's tab says why it cannot be edited.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, errorText, onEvent, type CatalogSnapshot, type PostgresCatalog } from "../../bridge/commands";
import { ensureConnected } from "../../state/connections";
import {
  awaitingObjects,
  kindInfo,
  qualifiedName,
  treeObjectRows,
  treeSnapshot,
  withBatch,
  type TreeObjectRow,
} from "../../state/objectTree";
import "./ProfileObjects.css";

export interface TableRef {
  profileId: string;
  schemaName: string;
  tableName: string;
  // The tab's title: the qualified name, or the bare name where the engine's
  // users never see the schema (SQLite's "main").
  title?: string;
}

type Load = { state: "loading" } | { state: "loaded"; catalog: PostgresCatalog } | { state: "failed"; message: string };
type Index =
  | { state: "loading"; snapshot: CatalogSnapshot | null }
  | { state: "loaded"; snapshot: CatalogSnapshot }
  | { state: "failed"; message: string; snapshot: CatalogSnapshot | null };

export function ProfileObjects({
  profileId,
  engine,
  depth,
  onOpenTable,
}: {
  profileId: string;
  engine: string;
  depth: number;
  onOpenTable: (table: TableRef) => void;
}) {
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [index, setIndex] = useState<Index>({ state: "loading", snapshot: null });
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const latest = useRef(0);
  const latestIndex = useRef(0);

  const snapshotOf = (previous: Index) => previous.snapshot;

  // The index as it stands; while its job still loads, the batches that
  // reach the window bring it up to date (see the listener below).
  const readSnapshot = useCallback(() => {
    const request = ++latestIndex.current;
    call("get_postgres_catalog_snapshot", { profileId, showSystemObjects: false }).then(
      (read) => {
        if (request !== latestIndex.current) return;
        const snapshot = treeSnapshot(read);
        setIndex(awaitingObjects(snapshot) ? { state: "loading", snapshot } : { state: "loaded", snapshot });
      },
      (error) => {
        if (request === latestIndex.current) {
          setIndex((previous) => ({ state: "failed", message: errorText(error), snapshot: snapshotOf(previous) }));
        }
      },
    );
  }, [profileId]);

  // The index: its snapshot first; an index never loaded (PostgreSQL) or a
  // refresh starts its job.
  const readIndex = useCallback(
    (refresh: boolean) => {
      const request = ++latestIndex.current;
      setIndex((previous) => ({ state: "loading", snapshot: snapshotOf(previous) }));
      const start = () =>
        call("start_postgres_catalog_index", { profileId, showSystemObjects: false, refresh }).then(
          (started) => {
            if (request !== latestIndex.current) return;
            const snapshot = treeSnapshot(started.snapshot);
            setIndex(awaitingObjects(snapshot) && started.jobId ? { state: "loading", snapshot } : { state: "loaded", snapshot });
          },
          // A job of this connection already running: its batches will come.
          () => {
            if (request === latestIndex.current) readSnapshot();
          },
        );
      if (refresh) {
        void start();
        return;
      }
      call("get_postgres_catalog_snapshot", { profileId, showSystemObjects: false }).then(
        (read) => {
          if (request !== latestIndex.current) return;
          const snapshot = treeSnapshot(read);
          if (awaitingObjects(snapshot)) {
            setIndex({ state: "loading", snapshot });
            void start();
          } else setIndex({ state: "loaded", snapshot });
        },
        (error) => {
          if (request === latestIndex.current) {
            setIndex((previous) => ({ state: "failed", message: errorText(error), snapshot: snapshotOf(previous) }));
          }
        },
      );
    },
    [profileId, readSnapshot],
  );

  const read = useCallback(
    (refresh: boolean) => {
      const request = ++latest.current;
      setLoad({ state: "loading" });
      ensureConnected(profileId)
        .then(() => call("list_postgres_tables", { profileId, refresh }))
        .then(
        (catalog) => {
          if (request !== latest.current) return;
          setLoad({ state: "loaded", catalog });
          // The index reads after the tree: the profile is connected by then.
          readIndex(refresh);
        },
        (error) => {
          if (request === latest.current) setLoad({ state: "failed", message: errorText(error) });
        },
      );
    },
    [profileId, readIndex],
  );

  useEffect(() => {
    read(false);
    return () => {
      latest.current++;
      latestIndex.current++;
    };
  }, [read]);

  // Each finished phase of the index job brings its objects; a batch of
  // another session of the profile (a reconnection) has the snapshot read
  // again.
  const indexNow = useRef(index);
  indexNow.current = index;
  useEffect(
    () =>
      onEvent("postgres-catalog-index-batch", (event) => {
        const batch = event.payload;
        if (batch.profileId !== profileId) return;
        const held = indexNow.current.snapshot;
        const next = held ? withBatch(held, batch) : null;
        if (!next) {
          readSnapshot();
          return;
        }
        // A batch overtakes any snapshot read still under way. The last
        // phase ends the job: what is still missing then is not coming (a
        // phase whose query failed stays as it was).
        ++latestIndex.current;
        const done = batch.phase === "structuralSearchDocuments" || !awaitingObjects(next);
        setIndex(done ? { state: "loaded", snapshot: next } : { state: "loading", snapshot: next });
      }),
    [profileId, readSnapshot],
  );

  const rows = useMemo(
    () => (load.state === "loaded" ? treeObjectRows({ catalog: load.catalog, snapshot: index.snapshot, engine, collapsed }) : []),
    [load, index, engine, collapsed],
  );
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

  const open = (row: Extract<TreeObjectRow, { kind: "object" }>) =>
    onOpenTable({ profileId, schemaName: row.schemaName, tableName: row.name, title: qualifiedName(engine, row.schemaName, row.name) });

  const toggleKeys = (key: string) => (event: React.KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      toggle(key);
    } else if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
      event.preventDefault();
      if (collapsed.has(key) === (event.key === "ArrowRight")) toggle(key);
    }
  };

  return (
    <>
      {rows.map((row) => {
        if (row.kind === "note") {
          return (
            <li key={row.key} className="orvane-tree__note" style={indent(row.depth)} role="none">
              {row.text}
            </li>
          );
        }
        if (row.kind === "schema") {
          return (
            <li
              key={row.key}
              role="treeitem"
              tabIndex={0}
              aria-expanded={!collapsed.has(row.key)}
              className="orvane-tree__row orvane-tree__row--schema"
              style={indent(row.depth)}
              data-schema={row.schemaName}
              title={`${row.noun === "database" ? "Database" : "Schema"} ${row.label}`}
              onClick={() => toggle(row.key)}
              onKeyDown={toggleKeys(row.key)}
            >
              <span className="orvane-tree__chevron">{collapsed.has(row.key) ? "▸" : "▾"}</span>
              <span className="orvane-tree__icon" aria-hidden="true">
                {row.noun === "database" ? "⛁" : "◫"}
              </span>
              <span className="orvane-tree__label">{row.label}</span>
              <span className="orvane-tree__engine">{row.noun}</span>
              <button
                type="button"
                className="orvane-link-button orvane-objects__refresh"
                title={`Read the objects of ${row.label} again`}
                aria-label={`Refresh ${row.noun} ${row.label}`}
                onClick={(event) => {
                  event.stopPropagation();
                  read(true);
                }}
                onKeyDown={(event) => event.stopPropagation()}
              >
                ↻
              </button>
            </li>
          );
        }
        if (row.kind === "group") {
          return (
            <li
              key={row.key}
              role="treeitem"
              tabIndex={0}
              aria-expanded={!collapsed.has(row.key)}
              className="orvane-tree__row orvane-objects__group"
              style={indent(row.depth)}
              onClick={() => toggle(row.key)}
              onKeyDown={toggleKeys(row.key)}
            >
              <span className="orvane-tree__chevron">{collapsed.has(row.key) ? "▸" : "▾"}</span>
              <span className="orvane-tree__label">{row.label}</span>
              <span className="orvane-tree__engine">{row.count}</span>
            </li>
          );
        }
        const info = kindInfo(row.objectKind);
        const qualified = qualifiedName(engine, row.schemaName, row.name);
        return (
          <li
            key={row.key}
            role="treeitem"
            tabIndex={0}
            className={`orvane-tree__row orvane-tree__row--table orvane-objects__object orvane-objects__object--${row.objectKind}`}
            style={indent(row.depth)}
            data-table={info.openable ? `${row.schemaName}.${row.name}` : undefined}
            data-kind={row.objectKind}
            title={info.openable ? `Open ${info.label} ${qualified} (Enter)` : `${info.label} ${qualified}`}
            onDoubleClick={info.openable ? () => open(row) : undefined}
            onKeyDown={(event) => {
              if (event.key === "Enter" && info.openable) {
                event.preventDefault();
                open(row);
              }
            }}
          >
            <span className={`orvane-tree__icon orvane-objects__icon--${row.objectKind}`} aria-hidden="true">
              {info.icon}
            </span>
            <span className="orvane-tree__label">
              {row.label}
              {row.detail && <span className="orvane-objects__detail">{row.detail}</span>}
            </span>
            {row.objectKind !== "table" && <span className="orvane-tree__badge">{info.label}</span>}
          </li>
        );
      })}
      {index.state === "loading" && (
        <li className="orvane-tree__note" style={indent(0)} role="none">
          Loading views and other objects…
        </li>
      )}
      {index.state === "failed" && (
        <li className="orvane-tree__note orvane-tree__note--error" style={indent(0)} role="alert">
          {index.message}{" "}
          <button type="button" className="orvane-link-button" onClick={() => readIndex(false)}>
            Retry
          </button>
        </li>
      )}
      {index.state === "loaded" && awaitingObjects(index.snapshot) && (
        <li className="orvane-tree__note orvane-tree__note--error" style={indent(0)} role="alert">
          The views and other objects could not all be read.{" "}
          <button type="button" className="orvane-link-button" onClick={() => readIndex(true)}>
            Retry
          </button>
        </li>
      )}
      {index.state === "loaded" &&
        index.snapshot.completeness.unavailable.map((slice, at) => (
          <li key={`u:${at}`} className="orvane-tree__note orvane-tree__note--error" style={indent(0)} role="none">
            {slice.schemaName ? `${slice.schemaName}: ` : ""}
            {slice.message}
          </li>
        ))}
      <li role="none" style={indent(0)} className="orvane-tree__note">
        <button type="button" className="orvane-link-button" onClick={() => read(true)}>
          Refresh tables
        </button>
      </li>
    </>
  );
}
