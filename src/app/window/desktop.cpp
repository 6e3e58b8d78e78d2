// app::run: the window half of the desktop start-up.
//
//   build context (own thread, 8 MiB stack) -> updater endpoint ->
//   register on the session bus -> [another instance runs: hand this launch
//   over to it and return] -> begin_startup (store thread starts) ->
//   managed window state -> GTK application runs -> local command line ->
//   activate: main window + web view, page-load hook, main-window link and
//   opener, store continuation thread, load orvane://localhost/index.html ->
//   main loop -> window closed -> continuation joined -> shut_down.
//
// Registration comes before the store start-up on purpose: a second launch
// must never start a store thread or touch the data folder, where it would
// race the running process on the store and its key file.
//
// The window is created hidden and shown when its page has finished loading;
// the front end's own reveal replaces that once the shell has the command.
#include "app/window/desktop.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app/context.hpp"
#include "app/startup.hpp"
#include "app/updater_service.hpp"
#include "app/window/assets.hpp"
#include "app/window/main_window.hpp"
#include "app/window/opener.hpp"
#include "app/window/single_instance.hpp"
#include "commands/command_table.hpp"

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
  std::optional<std::thread> store_continuation;
};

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
  return options;
}

void on_activate(GtkApplication* application, gpointer data) {
  auto& state = *static_cast<DesktopState*>(data);
  if (state.main_window) {
    // Activated again from outside (the desktop's launcher over the bus).
    window::focus_main_window(*state.startup.app);
    return;
  }
  state.main_window = window::MainWindow::create(application, window_options(state));
  state.startup.app->state<window::MainWindowSlot>().set(state.main_window.get());

  // Page-load hook, the reveal until the front end can ask for it itself: the
  // window is shown once its page has finished loading. Every launch shows
  // its window for now, so a bring-forward that came earlier
  // (show_requested) is served by the same show.
  state.main_window->add_page_load_hook([](window::MainWindow& main_window, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED) main_window.show();
  });
  // A new page knows none of the old page's resource ids: a page load frees
  // them (downloaded update packages included).
  state.main_window->add_page_load_hook([app = state.startup.app](window::MainWindow&, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) app->state<ResourceTables>().for_window("main").clear();
  });
  state.startup.app->set_main_window(state.main_window->link());

  // The store continuation waits for the store thread; it must never block
  // the GTK thread.
  state.store_continuation.emplace([&startup = state.startup] { run_store_continuation(startup); });

  state.main_window->load_entry_page();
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
  ApplicationContext context = build_context_on_own_thread();
  if (!apply_update_endpoint(context)) {
    std::fputs("updater configuration\n", stderr);
    std::abort();
  }

  const std::vector<std::string> arguments = window::process_arguments();
  window::Instance instance = window::claim_instance(context.identifier);
  GtkApplication* application = instance.application;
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
  state.startup.app->set_opener(&window::open_with_desktop);
  state.startup.app->manage(std::make_shared<window::WindowReveal>());
  state.startup.app->manage(std::make_shared<window::MainWindowSlot>());

  g_signal_connect(application, "command-line", G_CALLBACK(&on_command_line), &state);
  g_signal_connect(application, "activate", G_CALLBACK(&on_activate), &state);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(application), static_cast<int>(arguments.size()), argv.data());

  // The window has closed. The ordered exit sequence is not here yet: wait for
  // the store start-up to settle, then stop the runtime.
  if (state.store_continuation) {
    state.store_continuation->join();
  } else if (state.startup.store_thread && state.startup.store_thread->joinable()) {
    state.startup.store_thread->join();
  }
  shut_down(state.startup);
  state.startup.app->state<window::MainWindowSlot>().set(nullptr);
  state.main_window.reset();
  g_object_unref(application);
}

}  // namespace orvane::app
