// The entry chunk: a small placeholder of the workbench. It renders into #app,
// asks the back end for the system information through the command bridge and
// shows the answer with a large status block (green when the record came back,
// red when the call failed), then asks the shell to reveal the window.
//
// A quit that the shell holds back arrives as "request-application-quit". The
// workbench asks the user first; the placeholder has nothing unsaved to ask
// about, so it confirms at once with close_application. A refusal (SQL work
// still running) leaves the application open.
import { invoke, listen } from "./bridge.js";

listen("request-application-quit", () => {
  invoke("close_application").catch(() => {});
});

function isSystemInfo(value) {
  return (
    value !== null &&
    typeof value === "object" &&
    typeof value.appName === "string" &&
    value.appName !== "" &&
    typeof value.appVersion === "string" &&
    value.appVersion !== "" &&
    "updateTarget" in value &&
    "updatesManagedBy" in value &&
    typeof value.aiSqlGeneration === "boolean"
  );
}

function describeFailure(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

function render(mount) {
  mount.innerHTML = "";
  const shell = document.createElement("main");
  shell.className = "orvane-placeholder";

  const heading = document.createElement("h1");
  heading.className = "orvane-placeholder__title";
  heading.textContent = "Orvane";

  const detail = document.createElement("p");
  detail.className = "orvane-placeholder__detail";
  detail.textContent = "Asking the back end for its system information\u2026";

  const status = document.createElement("div");
  status.className = "orvane-placeholder__status";
  status.dataset.status = "pending";
  status.setAttribute("role", "status");

  shell.append(heading, detail, status);
  mount.append(shell);
  return { detail, status };
}

async function start() {
  const mount = document.getElementById("app");
  const view = render(mount);
  document.documentElement.classList.add("orvane-boot-ready");

  try {
    const info = await invoke("get_system_info");
    if (!isSystemInfo(info)) throw `unexpected system information: ${JSON.stringify(info)}`;
    view.detail.textContent = `${info.appName} ${info.appVersion}`;
    view.status.dataset.status = "ok";
  } catch (error) {
    view.detail.textContent = `The back end did not answer: ${describeFailure(error)}`;
    view.status.dataset.status = "failed";
  }

  try {
    await invoke("reveal_main_window", {});
  } catch (error) {
    // Until the shell has the reveal command it shows the window itself once
    // the page has loaded.
  }
}

start();
