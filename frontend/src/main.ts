// The entry chunk: a small placeholder of the workbench. It renders into #app,
// asks the back end for the system information and shows the answer with a
// large status block (green when the record came back, red when the call
// failed), then asks the shell to reveal the window.
//
// A quit that the shell holds back arrives as "request-application-quit". The
// placeholder has nothing unsaved to ask about, so it confirms at once with
// close_application. A refusal (SQL work still running) leaves the
// application open.
import "./index.css";
import { call, errorText, onEvent, type SystemInfo } from "./bridge/commands";

onEvent("request-application-quit", () => {
  call("close_application").catch(() => {});
});

function isSystemInfo(value: unknown): value is SystemInfo {
  const info = value as SystemInfo | null;
  return (
    info !== null &&
    typeof info === "object" &&
    typeof info.appName === "string" &&
    info.appName !== "" &&
    typeof info.appVersion === "string" &&
    info.appVersion !== "" &&
    "updateTarget" in info &&
    "updatesManagedBy" in info &&
    typeof info.aiSqlGeneration === "boolean"
  );
}

function render(mount: HTMLElement) {
  mount.replaceChildren();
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
  const view = render(document.getElementById("app")!);
  document.documentElement.classList.add("orvane-boot-ready");

  try {
    const info: unknown = await call("get_system_info");
    if (!isSystemInfo(info)) throw `unexpected system information: ${JSON.stringify(info)}`;
    view.detail.textContent = `${info.appName} ${info.appVersion}`;
    view.status.dataset.status = "ok";
  } catch (error) {
    view.detail.textContent = `The back end did not answer: ${errorText(error)}`;
    view.status.dataset.status = "failed";
  }

  try {
    await call("reveal_main_window", {});
  } catch {
    // Until the shell has the reveal command it shows the window itself once
    // the page has loaded.
  }
}

void start();
