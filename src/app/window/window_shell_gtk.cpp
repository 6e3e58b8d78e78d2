// GTK calls behind MainWindowShell.
#include "app/window/window_shell_gtk.hpp"

#include <memory>

namespace orvane::app::window {
namespace {

constexpr const char* kWindowGone = "the main window no longer exists";

}  // namespace

void GtkMainWindowShell::post(std::function<void()> job) {
  if (std::this_thread::get_id() == main_thread_) {
    job();
    return;
  }
  // Queued on the default main context, which only the main thread runs
  // (g_main_context_invoke would run the job right here whenever the loop
  // is not running).
  auto* heap_job = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap_job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool GtkMainWindowShell::exists() const { return window_ && window_->window(); }

std::optional<std::string> GtkMainWindowShell::show() {
  if (!exists()) return std::string(kWindowGone);
  window_->show();
  return std::nullopt;
}

void GtkMainWindowShell::bring_forward() {
  if (exists()) window_->bring_forward();
}

bool GtkMainWindowShell::is_visible() const {
  if (!exists()) return false;
  GtkWidget* widget = GTK_WIDGET(window_->window());
  return gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget);
}

std::optional<std::string> GtkMainWindowShell::set_title(const std::string& title) {
  if (!exists()) return std::string(kWindowGone);
  gtk_window_set_title(window_->window(), title.c_str());
  return std::nullopt;
}

void GtkMainWindowShell::reload() {
  if (exists() && window_->web_view()) webkit_web_view_reload(window_->web_view());
}

}  // namespace orvane::app::window
