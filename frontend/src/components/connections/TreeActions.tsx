// The connection tree's live actions: the context menu of a row (also opened
// with the context-menu key or Shift+F10), the row keys, and the connection
// form. Each action's error is shown in the menu, where it happened.
//
// Keys on a profile row: Enter connects and opens an editor; F2 edits;
// Delete asks to delete. On a workspace row: F2 renames, Delete asks to
// delete. Ctrl+N anywhere in the tree adds a connection.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { call, errorText, type ConnectionTree } from "../../bridge/commands";
import { emptyForm, formFromProfile, locateProfile, WORKSPACE_COLORS, type ConnectionFormFields } from "../../state/connectionForm";
import { connections } from "../../state/connections";
import type { TreeRow } from "../../state/connectionTree";
import { ConnectionForm } from "./ConnectionForm";

type Menu = { row: TreeRow; x: number; y: number; pending?: Pending };
type FormState = { initial: ConnectionFormFields; profileId: string | null } | null;

export interface TreeActionsOptions {
  tree: ConnectionTree | null;
  setTree: (tree: ConnectionTree) => void;
  onOpenEditor: (profileId: string, title: string) => void;
}

// Connects the profile, then opens an editor on it: the one action that
// opens a connection. A failure stays on the row (its status message).
export function openProfile(row: Extract<TreeRow, { kind: "profile" }>, onOpenEditor: TreeActionsOptions["onOpenEditor"]) {
  connections.connect(row.profileId).then(
    () => onOpenEditor(row.profileId, row.label),
    () => {},
  );
}

export function useTreeActions({ tree, setTree, onOpenEditor }: TreeActionsOptions) {
  const [menu, setMenu] = useState<Menu | null>(null);
  const [form, setForm] = useState<FormState>(null);
  const opener = useRef<HTMLElement | null>(null);

  const openMenu = (row: TreeRow, x: number, y: number, pending: Pending = null) => {
    opener.current = document.activeElement as HTMLElement | null;
    setMenu({ row, x, y, pending });
  };
  const closeMenu = () => {
    setMenu(null);
    opener.current?.focus?.();
  };

  const addConnection = (workspaceId?: string, environmentId?: string) => {
    const initial = emptyForm("postgresql", tree);
    if (workspaceId) {
      const workspace = tree?.workspaces.find((entry) => entry.id === workspaceId);
      initial.workspaceId = workspaceId;
      initial.newWorkspace = "";
      if (workspace && WORKSPACE_COLORS.includes(workspace.color)) initial.color = workspace.color;
      initial.environmentId = environmentId ?? workspace?.environments[0]?.id ?? "";
      initial.newEnvironment = initial.environmentId ? "" : "Development";
    }
    setMenu(null);
    setForm({ initial, profileId: null });
  };

  const editProfile = (profileId: string) => {
    const found = tree ? locateProfile(tree, profileId) : null;
    if (!found) return;
    setMenu(null);
    setForm({
      initial: formFromProfile(found.profile, found.workspace.id, found.workspace.color, found.environment.id),
      profileId,
    });
  };

  const onRowKey = (row: TreeRow, event: ReactKeyboardEvent<HTMLElement>) => {
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      const box = event.currentTarget.getBoundingClientRect();
      openMenu(row, box.left + 24, box.bottom);
    } else if (event.key === "F2" && row.kind === "profile") {
      editProfile(row.profileId);
    } else if ((event.key === "F2" || event.key === "Delete") && row.kind !== "environment") {
      const box = event.currentTarget.getBoundingClientRect();
      const pending: Pending =
        event.key === "Delete" ? { kind: "confirm-delete" } : { kind: "name", purpose: "rename" };
      openMenu(row, box.left + 24, box.bottom, pending);
    } else if (event.key === "n" && (event.ctrlKey || event.metaKey)) {
      addConnection();
    } else {
      return false;
    }
    event.preventDefault();
    event.stopPropagation();
    return true;
  };

  const elements = (
    <>
      {menu && tree && (
        <RowMenu
          menu={menu}
          tree={tree}
          setTree={setTree}
          onClose={closeMenu}
          onOpenEditor={onOpenEditor}
          onAdd={addConnection}
          onEdit={editProfile}
        />
      )}
      {form && (
        <ConnectionForm
          tree={tree}
          initial={form.initial}
          profileId={form.profileId}
          onClose={() => setForm(null)}
          onSaved={(result, listed) => {
            if (listed) setTree(listed);
            // A save opens the profile's connection: its state is in the answer.
            connections.apply(result.status);
            setForm(null);
          }}
        />
      )}
    </>
  );

  return { openMenu, onRowKey, addConnection, elements };
}

type Pending = { kind: "confirm-delete" } | { kind: "name"; purpose: "rename" | "create" } | { kind: "move" } | null;

function RowMenu({
  menu,
  tree,
  setTree,
  onClose,
  onOpenEditor,
  onAdd,
  onEdit,
}: {
  menu: Menu;
  tree: ConnectionTree;
  setTree: (tree: ConnectionTree) => void;
  onClose: () => void;
  onOpenEditor: TreeActionsOptions["onOpenEditor"];
  onAdd: (workspaceId?: string, environmentId?: string) => void;
  onEdit: (profileId: string) => void;
}) {
  const { row } = menu;
  const [pending, setPending] = useState<Pending>(menu.pending ?? null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState(menu.pending?.kind === "name" && menu.pending.purpose === "rename" ? row.label : "");
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    box.current?.querySelector<HTMLElement>("button, input")?.focus();
  }, [pending]);

  const live = row.kind === "profile" ? connections.stateOf(row.profileId) : null;
  const workspaceId = row.kind === "workspace" ? row.key.slice(2) : null;
  const workspace = workspaceId ? tree.workspaces.find((entry) => entry.id === workspaceId) : null;

  // Runs one command; a new tree replaces the shown one, an error stays here.
  const run = async (what: string, work: () => Promise<ConnectionTree | void>) => {
    setBusy(what);
    setError(null);
    try {
      const next = await work();
      if (next) setTree(next);
      onClose();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(null);
    }
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      if (pending) setPending(null);
      else onClose();
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    const items = [...(box.current?.querySelectorAll<HTMLElement>("button:not([disabled])") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = items[(at + (event.key === "ArrowDown" ? 1 : items.length - 1)) % items.length];
    next?.focus();
    event.preventDefault();
  };

  const item = (label: string, action: () => void, disabled = false) => (
    <button type="button" role="menuitem" className="orvane-menu__item" onClick={action} disabled={disabled || busy !== null}>
      {label}
    </button>
  );

  let body: JSX.Element;
  if (pending?.kind === "confirm-delete") {
    const what = row.kind === "profile" ? `the connection "${row.label}"` : `the workspace "${row.label}"`;
    body = (
      <>
        <p className="orvane-menu__note">Delete {what}? This cannot be undone.</p>
        {item("Delete", () =>
          void run("Deleting…", () =>
            row.kind === "profile"
              ? call("delete_connection_profile", { profileId: row.profileId })
              : call("delete_workspace", { workspaceId: workspaceId! }),
          ),
        )}
        {item("Keep it", () => setPending(null))}
      </>
    );
  } else if (pending?.kind === "name") {
    const color = workspace?.color && WORKSPACE_COLORS.includes(workspace.color) ? workspace.color : "blue";
    body = (
      <form
        onSubmit={(event) => {
          event.preventDefault();
          const request = { name: name.trim(), color };
          void run("Saving…", () =>
            pending.purpose === "rename"
              ? call("update_workspace", { workspaceId: workspaceId!, request })
              : call("create_workspace", { request }),
          );
        }}
      >
        <label className="orvane-menu__note">
          {pending.purpose === "rename" ? "New name" : "Workspace name"}
          <input value={name} onChange={(event) => setName(event.target.value)} aria-label="Workspace name" />
        </label>
        <button type="submit" role="menuitem" className="orvane-menu__item" disabled={busy !== null || name.trim() === ""}>
          {pending.purpose === "rename" ? "Rename" : "Create"}
        </button>
      </form>
    );
  } else if (pending?.kind === "move" && row.kind === "profile") {
    const here = locateProfile(tree, row.profileId);
    body = (
      <>
        <p className="orvane-menu__note">Move "{row.label}" to:</p>
        {tree.workspaces.flatMap((target) =>
          target.environments.map((environment) => (
            <button
              key={environment.id}
              type="button"
              role="menuitem"
              className="orvane-menu__item"
              disabled={busy !== null || environment.id === here?.environment.id}
              onClick={() =>
                void run("Moving…", () =>
                  call("move_connection_profile", {
                    profileId: row.profileId,
                    workspaceId: target.id,
                    environmentId: environment.id,
                  }),
                )
              }
            >
              {target.name} / {environment.name}
            </button>
          )),
        )}
      </>
    );
  } else if (row.kind === "profile") {
    const connected = live?.state === "connected";
    body = (
      <>
        {item("Connect and open editor", () => {
          openProfile(row, onOpenEditor);
          onClose();
        }, live?.state === "connecting")}
        {connected
          ? item("Disconnect", () => void run("Disconnecting…", () => connections.disconnect(row.profileId)))
          : item("Connect", () => void run("Connecting…", () => connections.connect(row.profileId)), live?.state === "connecting")}
        {item("Edit…", () => onEdit(row.profileId))}
        {item(row.locked ? "Unlock" : "Lock", () =>
          void run("Saving…", () => call("set_connection_lock", { profileId: row.profileId, locked: !row.locked })),
        )}
        {item("Move to…", () => setPending({ kind: "move" }))}
        {item("Delete…", () => setPending({ kind: "confirm-delete" }))}
      </>
    );
  } else if (row.kind === "workspace") {
    body = (
      <>
        {item("New connection…", () => onAdd(workspaceId!))}
        {item("New workspace…", () => {
          setName("");
          setPending({ kind: "name", purpose: "create" });
        })}
        {item("Rename…", () => {
          setName(row.label);
          setPending({ kind: "name", purpose: "rename" });
        })}
        {item("Delete…", () => setPending({ kind: "confirm-delete" }))}
      </>
    );
  } else {
    const owner = tree.workspaces.find((entry) => entry.environments.some((environment) => `e:${environment.id}` === row.key));
    body = <>{item("New connection here…", () => onAdd(owner?.id, row.key.slice(2)))}</>;
  }

  return (
    <>
      <div className="orvane-menu__backdrop" onMouseDown={onClose} />
      <div
        ref={box}
        className="orvane-menu"
        role="menu"
        aria-label={`Actions for ${row.label}`}
        style={{ left: menu.x, top: menu.y }}
        onKeyDown={onKeyDown}
      >
        {body}
        {busy && (
          <p className="orvane-menu__note" role="status">
            <span className="orvane-spinner" aria-hidden="true" /> {busy}
          </p>
        )}
        {error && (
          <p className="orvane-menu__error" role="alert">
            {error}
          </p>
        )}
      </div>
    </>
  );
}
