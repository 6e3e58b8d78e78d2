// The setup step and the GTK halves of the window chrome and the early show.
#include "app/window/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "app/shell_control.hpp"
#include "app/window/window_shell_gtk.hpp"
#include "app/window/window_state_gtk.hpp"
#include "app/window_chrome.hpp"
#include "app/window_reveal.hpp"
#include "app/window_state.hpp"
#include "commands/offload.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/open_requests/delivery.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/text/unicode.hpp"
#include "core/usage_counts/usage_counts.hpp"

namespace orvane::app {
namespace fs = std::filesystem;

namespace window_chrome {

void apply_before_show(const AppHandle& app, GtkWindow* window) {
  if (!window || !app.data_dir()) return;
  if (marker_present(*app.data_dir())) gtk_window_set_decorated(window, TRUE);
}

}  // namespace window_chrome

namespace window_reveal {

bool prefers_dark_theme(GtkWidget* widget) {
  GtkSettings* settings = widget ? gtk_widget_get_settings(widget) : gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  bool dark = prefer_dark;
  if (theme_name) {
    // Dark variants are named "<theme>-dark" or "<theme>:dark".
    std::string name = text::ascii_lower(theme_name);
    dark = dark || name.ends_with("-dark") || name.ends_with(":dark");
    g_free(theme_name);
  }
  return dark;
}

void show_before_page(const AppHandle& app, window::MainWindow* main_window) {
  if (!main_window || !main_window->window()) return;
  GtkWidget* widget = GTK_WIDGET(main_window->window());
  const Rgba colour = prefers_dark_theme(widget) ? kDarkBackground : kLightBackground;
  const std::string css = "window { background-color: rgb(" + std::to_string(colour.red) + "," +
                          std::to_string(colour.green) + "," + std::to_string(colour.blue) + "); }";
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (main_window->web_view()) {
      const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
      webkit_web_view_set_background_color(main_window->web_view(), &rgba);
    }
  }
  g_object_unref(provider);
  if (!is_background_launch(app)) main_window->show();
}

}  // namespace window_reveal

namespace window {
namespace {

using namespace std::chrono_literals;

constexpr auto kUsageFlushPeriod = 60s;
constexpr auto kUsageReportPeriod = 21600s;

// The data folder: missing parents as the umask allows, the folder itself
// owner-only like the store thread makes it. An existing folder is fine.
Status<std::string> create_data_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) return fail(error.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::string(std::strerror(errno)));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fail(std::string(std::strerror(errno)));
  if (!S_ISDIR(info.st_mode)) return fail(std::string(std::strerror(EEXIST)));
  return ok();
}

runtime::Task<void> usage_flush_task(AppHandle& app) {
  auto counts = app.try_state<usage_counts::UsageCounts>();
  if (!counts) co_return;
  // Named jobs: g++ 12 destroys a lambda temporary of a co_await expression
  // twice.
  for (;;) {
    auto flush = [counts] { counts->flush(); };
    co_await offload::blocking(std::move(flush));
    co_await runtime::sleep_for(kUsageFlushPeriod);
  }
}

runtime::Task<void> usage_report_task(AppHandle& app) {
  auto counts = app.try_state<usage_counts::UsageCounts>();
  if (!counts) co_return;
  std::random_device random;
  const unsigned draw = random() & 0xFFFFu;
  co_await runtime::sleep_for(std::chrono::seconds(15 + draw % 105));
  for (;;) {
    auto send = [counts] { counts->send_due_reports(); };
    co_await offload::blocking(std::move(send));
    co_await runtime::sleep_for(kUsageReportPeriod);
  }
}

// Launch arguments after the program path that are valid UTF-8, in order.
std::vector<std::string> utf8_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> kept;
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    if (text::is_valid_utf8(arguments[index])) kept.push_back(arguments[index]);
  }
  return kept;
}

}  // namespace

void install_main_window_shell(AppHandle& app, MainWindow& main_window) {
  auto shell = std::make_shared<GtkMainWindowShell>(&main_window);
  app.manage(std::shared_ptr<MainWindowShell>(shell));
  main_window.add_page_load_hook([&app](MainWindow&, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED) app.state<WindowReveal>().mark_main_page_loaded();
  });
  app.state<ShellControl>().edit_hooks([&app, shell](ShellControl::Hooks& hooks) {
    hooks.persist_window_state = [&app] { persist_window_state(app); };
    hooks.reload_main_page = [shell] { shell->post([shell] { shell->reload(); }); };
  });
}

Result<SetupOutcome, std::string> run_setup_step(Startup& startup, MainWindow* main_window,
                                                 const std::vector<std::string>& arguments) {
  AppHandle& app = *startup.app;
  GtkWindow* window = main_window ? main_window->window() : nullptr;

  window_chrome::apply_before_show(app, window);
  window_reveal::show_before_page(app, main_window);

  if (!app.data_dir()) return fail(std::string("the application data folder could not be resolved"));
  const fs::path folder = *app.data_dir();
  if (auto created = create_data_folder(folder); !created) return fail(std::move(created).error());

  app.state<usage_counts::CrashReporting>().load_consent(folder);
  window_reveal::start_fallback(app);

  // The usage report address comes with the release service's addresses;
  // until then nothing is ever sent.
  app.state<usage_counts::UsageCounts>().load(folder, std::nullopt);
  runtime::Runtime::shared().spawn(usage_flush_task(app));
  runtime::Runtime::shared().spawn(usage_report_task(app));

  if (window) set_up_window_state(app, window, folder / kWindowStateFileName);

  app.state<connections::ConnectionManager>().offer_sample_database_path(folder / "samples" / "orvane-sample.db");

  // The continuation waits for the store thread; the main thread never does.
  auto finished = std::make_shared<std::promise<void>>();
  SetupOutcome outcome{finished->get_future().share()};
  runtime::Runtime::shared().spawn([](Startup& startup, std::shared_ptr<std::promise<void>> finished) -> runtime::Task<void> {
    auto continuation = [&startup, finished] {
      run_store_continuation(startup);
      finished->set_value();
    };
    co_await offload::blocking(std::move(continuation));
  }(startup, finished));

  std::error_code cwd_error;
  const fs::path working_directory = fs::current_path(cwd_error);
  if (!cwd_error) open_requests::receive_args(app, utf8_arguments(arguments), working_directory);
  return outcome;
}

}  // namespace window
}  // namespace orvane::app
