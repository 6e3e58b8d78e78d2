// The window's one tab persistence, over the back end's commands.
import { call } from "../bridge/commands";
import { createTabPersistence } from "./tabState";

export const tabPersistence = createTabPersistence({
  listTree: () => call("list_connection_tree"),
  load: (workspaceId) => call("load_workspace_tab_state", { workspaceId }),
  save: (workspaceId, version, payloadJson) => call("save_workspace_tab_state", { workspaceId, version, payloadJson }),
});
