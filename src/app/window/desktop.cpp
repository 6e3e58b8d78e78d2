// app::run: the window half of the desktop start-up.
//
//   build context (own thread, 8 MiB stack) -> updater endpoint ->
//   register on the session bus -> [another instance runs: hand this launch
//   over to it and return] -> begin_startup (store thread starts) ->
//   GTK application runs -> local command line -> activate: main window +
//   web view, window shell, main-window link, setup step (early show,
//   data folder, fallback timer, usage tasks, geometry, store continuation
//   on the blocking pool, launch arguments), load
//   orvane://localhost/index.html -> main loop -> loop ended -> exit
//   sequence (exit::finish) -> continuation awaited -> runtime stopped ->
//   [restart: exec the executable again].
//
// Ending the loop. GTK has no preventable "exit requested" event, so the
// shell makes one: request_exit(code), reached through the ShellControl
// hooks `exit` and `restart`, the desktop session's end, SIGTERM and SIGINT.
//
//   exit requested --phase is not exit confirmed--> "request-application-quit"
//                                                   to the page; loop runs on
//   exit requested --phase is exit confirmed--> loop ends   [request_exit]
//   SIGTERM/SIGINT --> loop ends (a confirmed quit); a second one ends the
//                      process at once                     [on_exit_signal]
//   loop ended --> exit::finish, once, on the main thread, while the runtime
//                  still runs                              [run]
//
// Registration comes before the store start-up on purpose: a second launch
// must never start a store thread or touch the data folder, where it would
// race the running process on the store and its key file.
//
// The window is created hidden, shown early by the setup step with the
// theme's background, and revealed by the front end (or the fallback).
#include "app/window/desktop.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/context.hpp"
#include "app/exit.hpp"
#include "app/launch_state.hpp"
#include "app/shell_control.hpp"
#include "app/startup.hpp"
#include "app/startup_trace.hpp"
#include "app/updater_service.hpp"
#include "app/window/assets.hpp"
#include "app/window/desktop_lookups_gtk.hpp"
#include "app/window/main_window.hpp"
#include "app/window/opener.hpp"
#include "app/window/setup.hpp"
#include "app/window_reveal.hpp"
#include "app/window/single_instance.hpp"
#include "commands/command_table.hpp"
#include "core/connections/connection_manager.hpp"

namespace orvane::app {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<ApplicationContext> context;
  std::string failure;
};

void* build_context_job(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "orvane-context");
  try {
    job.context = build_context();
  } catch (const std::exception& error) {
    job.failure = error.what();
  } catch (...) {
    job.failure = "unknown error";
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack, and the
// caller waits for it.
ApplicationContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
              pthread_create(&thread, &attributes, &build_context_job, &job) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    for (char& ch : job.failure)
      if (ch == '\n' || ch == '\r') ch = ' ';
    std::fprintf(stderr, "Orvane could not build its application context: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

struct DesktopState {
  std::shared_ptr<const ApplicationContext> context;
  std::shared_ptr<const window::AssetProvider> assets;
  Startup startup;
  std::unique_ptr<window::MainWindow> main_window;
  std::vector<std::string> arguments;
  // Ready once the store continuation (started by the setup step) has ended.
  std::shared_future<void> store_continuation_done;
  // The exit path (main thread only).
  GtkApplication* application = nullptr;
  bool loop_ending = false;
  int exit_code = 0;
  bool restart = false;
  guint signal_sources[2] = {0, 0};
};

// Runs `work` on the main thread in a later iteration of the loop; never
// when the loop has already ended. (g_main_context_invoke would run it on the
// calling thread whenever the main context happens to be unowned.)
void on_main_thread(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void end_loop(DesktopState& state, int code, bool restart) {
  if (state.loop_ending) return;
  state.loop_ending = true;
  state.exit_code = code;
  state.restart = restart;
  g_application_quit(G_APPLICATION(state.application));
}

// The exit guard: only a confirmed exit ends the loop; any other request is
// held back and announced to the page, which asks the user and then calls
// close_application. Main thread only.
void request_exit(DesktopState& state, int code, bool restart = false) {
  auto& manager = state.startup.app->state<connections::ConnectionManager>();
  if (manager.shutdown_state().phase() == shutdown::Phase::exiting) {
    end_loop(state, code, restart);
    return;
  }
  state.startup.app->emit("request-application-quit", commands::Json(nullptr));
}

// SIGTERM or SIGINT: the same exit as a confirmed quit. The handlers go, so
// a second signal ends the process at once with its default action.
gboolean on_exit_signal(gpointer data) {
  auto& state = *static_cast<DesktopState*>(data);
  for (guint& source : state.signal_sources) {
    if (source != 0) g_source_remove(source);
    source = 0;
  }
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  end_loop(state, 0, false);
  return G_SOURCE_REMOVE;
}

void install_exit_requests(DesktopState& state) {
  state.startup.app->state<ShellControl>().edit_hooks([&state](ShellControl::Hooks& hooks) {
    hooks.exit = [&state](int code) { on_main_thread([&state, code] { request_exit(state, code); }); };
    hooks.restart = [&state] { on_main_thread([&state] { request_exit(state, 0, true); }); };
  });
  state.signal_sources[0] = g_unix_signal_add(SIGTERM, &on_exit_signal, &state);
  state.signal_sources[1] = g_unix_signal_add(SIGINT, &on_exit_signal, &state);
  // The desktop session asking the application to quit is an exit request
  // (the application joins the session in claim_instance).
  g_signal_connect(
      state.application, "query-end",
      G_CALLBACK(+[](GtkApplication*, gpointer data) { request_exit(*static_cast<DesktopState*>(data), 0); }), &state);
}

// Frees the single-instance name on the session bus before the new process
// claims it, so the restarted launch does not hand over to this one. GLib
// gives the name up on its own when the loop ends, but without waiting for
// the bus; this call waits.
void release_instance_name(GApplication* application) {
  const char* identifier = g_application_get_application_id(application);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr || identifier == nullptr) {
    if (bus) g_object_unref(bus);
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", identifier),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
}

// The executable's own path, as the file system names it now. An update may
// have replaced the file while it ran (the kernel then appends
// " (deleted)"); the new file at that path is the one to start.
std::string own_executable_path() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return "/proc/self/exe";
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    path.resize(path.size() - kDeleted.size());
  return path;
}

// Starts the executable again in this process, with the launch's own
// arguments and no shell. Exec'd by its path rather than through
// /proc/self/exe, so the process keeps its name. Returns only when that
// failed.
void exec_again(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string path = own_executable_path();
  ::execv(path.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "Orvane could not restart: %s\n", std::strerror(errno));
}

window::MainWindow::Options window_options(DesktopState& state) {
  window::MainWindow::Options options;
  options.context = state.context;
  options.assets = state.assets;
  options.dispatch = [app = state.startup.app](commands::CallRecord call) {
    if (dispatch_updater_call(*app, call)) return true;
    return commands::dispatch_command(*app, std::move(call));
  };
  // The web view keeps its storage (the front end's local storage) in the
  // application's data folder; without one it keeps nothing on disk.
  if (const auto& data_dir = state.startup.app->data_dir()) {
    options.website_data_dir = *data_dir / "webview";
    options.website_cache_dir = std::filesystem::path(g_get_user_cache_dir()) / state.context->identifier / "webview";
  }
  options.open_web_link = [](const std::string& uri) { window::open_web_link_in_browser(uri); };
  // Only an "--automation" launch (end-to-end tests) lets a WebDriver
  // service drive the window.
  options.automation = LaunchState::from_args(state.arguments).automation;
  return options;
}

void on_activate(GtkApplication* application, gpointer data) {
  auto& state = *static_cast<DesktopState*>(data);
  startup_trace::mark("activate");
  if (state.main_window) {
    // Activated again from outside (the desktop's launcher over the bus).
    focus_main_window(*state.startup.app);
    return;
  }
  state.main_window = window::MainWindow::create(application, window_options(state));
  startup_trace::mark("main window and web view made");
  window::install_main_window_shell(*state.startup.app, *state.main_window);
  window::install_desktop_lookups(*state.startup.app);
  // A new page knows none of the old page's resource ids: a page load frees
  // them (downloaded update packages included).
  state.main_window->add_page_load_hook([app = state.startup.app](window::MainWindow&, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) app->state<ResourceTables>().for_window("main").clear();
  });
  state.startup.app->set_main_window(state.main_window->link());


  auto setup = window::run_setup_step(state.startup, state.main_window.get(), state.arguments);
  if (!setup) {
    std::fprintf(stderr, "failed to build the Orvane desktop application: %s\n", setup.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  state.store_continuation_done = setup->store_continuation_done;
  startup_trace::mark("setup step done");

  // The page loads once the setup step has shown the window. Starting the
  // load before it would gain only the setup step's few milliseconds.
  state.main_window->load_entry_page();
  startup_trace::mark("entry page requested");
}

// "command-line": the launch's own command line (local) starts the
// application; one from another launch (remote) is a hand-over. The answer
// is the other launch's exit status.
int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto& state = *static_cast<DesktopState*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // Arguments of the first launch ("--mcp-background", file paths) are
    // read by their own subsystems; the application starts normally.
    g_application_activate(application);
    return 0;
  }
  window::receive_hand_over(*state.startup.app, window::read_hand_over(command_line));
  return 0;
}

}  // namespace

void run() {
  startup_trace::mark("desktop start");
  ApplicationContext context = build_context_on_own_thread();
  startup_trace::mark("context built");
  if (!apply_update_endpoint(context)) {
    std::fputs("updater configuration\n", stderr);
    std::abort();
  }

  const std::vector<std::string> arguments = window::process_arguments();
  window::Instance instance = window::claim_instance(context.identifier);
  GtkApplication* application = instance.application;
  startup_trace::mark("instance claimed on the session bus");
  if (instance.role == window::InstanceRole::secondary) {
    bool handed_over = window::hand_over_to_primary(application, arguments);
    g_object_unref(application);
    // A hand-over that did not arrive is not reported as a success.
    if (!handed_over) std::exit(1);
    return;
  }

  DesktopState state;
  state.context = std::make_shared<const ApplicationContext>(std::move(context));
  state.assets = std::make_shared<const window::AssetProvider>();
  state.startup = begin_startup(*state.context, LaunchState::from_args(arguments));
  state.arguments = arguments;
  startup_trace::mark("store thread started, managed state made");
  state.startup.app->set_opener(&window::open_with_desktop);

  state.application = application;
  install_exit_requests(state);
  g_signal_connect(application, "command-line", G_CALLBACK(&on_command_line), &state);
  g_signal_connect(application, "activate", G_CALLBACK(&on_activate), &state);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(application), static_cast<int>(arguments.size()), argv.data());

  // The loop has ended, for whatever reason: the exit sequence runs once,
  // here, while the runtime still runs. It does not wait for a store that is
  // still opening; the continuation is awaited afterwards.
  for (guint& source : state.signal_sources) {
    if (source != 0) g_source_remove(source);
    source = 0;
  }
  // Every hook needs the main loop, which will not run again: a command
  // still running must not wait for it (it would hold the blocking pool,
  // and the runtime's stop, for ever).
  state.startup.app->state<ShellControl>().set_hooks({});
  exit::finish(*state.startup.app);
  if (state.store_continuation_done.valid()) {
    state.store_continuation_done.wait();
  } else if (state.startup.store_thread && state.startup.store_thread->joinable()) {
    state.startup.store_thread->join();
  }
  stop_after_exit(state.startup);
  state.main_window.reset();
  if (state.restart) {
    release_instance_name(G_APPLICATION(application));
    exec_again(arguments);
  }
  g_object_unref(application);
  if (state.exit_code != 0) std::exit(state.exit_code);
}

}  // namespace orvane::app
