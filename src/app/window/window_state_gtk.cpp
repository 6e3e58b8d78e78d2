// Restore, tracking and the close guard of the main window.
#include "app/window/window_state_gtk.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/window_reveal.hpp"

namespace orvane::app::window {
namespace {

// What the window's signal handlers need; freed with the window.
struct Tracking {
  AppHandle* app;
  std::shared_ptr<WindowStatePersistence> persistence;
};

int scale_of(GtkWindow* window) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return scale > 0 ? scale : 1;
}

void update_normal_window_state(GtkWindow* window, WindowStatePersistence& persistence) {
  if (gtk_window_is_maximized(window)) return;  // the previous normal geometry stays
  auto geometry = current_geometry(window);
  if (!geometry) return;
  persistence.normal->replace(geometry->x, geometry->y, geometry->width, geometry->height);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  update_normal_window_state(GTK_WINDOW(widget), *static_cast<Tracking*>(data)->persistence);
  return FALSE;
}

void on_scale_factor(GObject* object, GParamSpec*, gpointer data) {
  update_normal_window_state(GTK_WINDOW(object), *static_cast<Tracking*>(data)->persistence);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& persistence = *static_cast<Tracking*>(data)->persistence;
  persistence.maximized.store((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& tracking = *static_cast<Tracking*>(data);
  AppHandle& app = *tracking.app;
  auto reveal = app.try_state<WindowReveal>();
  const bool prevent = !reveal || reveal->revealed.load();
  if (prevent) app.emit("request-application-quit", nullptr);
  persist_window_state(app);
  return prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  static_cast<Tracking*>(data)->persistence->window_exists.store(false);
}

}  // namespace

std::vector<WorkArea> monitor_work_areas(GtkWindow* window) {
  std::vector<WorkArea> areas;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!display) return areas;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    areas.push_back({area.x * scale, area.y * scale, area.width * scale, area.height * scale});
  }
  return areas;
}

void restore_window_state(GtkWindow* window, const WindowState& state) {
  const int scale = scale_of(window);
  // GTK's resize, move and maximize are requests without an error of their
  // own; only a window that is gone cannot take them.
  if (!GTK_IS_WINDOW(window)) {
    std::fputs("Orvane could not restore its window size: the window is gone\n", stderr);
    return;
  }
  gtk_window_resize(window, static_cast<int>(state.width) / scale, static_cast<int>(state.height) / scale);
  if (position_fits_monitors(state, monitor_work_areas(window))) gtk_window_move(window, state.x / scale, state.y / scale);
  if (state.maximized) gtk_window_maximize(window);
}

std::optional<WindowState> current_geometry(GtkWindow* window) {
  if (!GTK_IS_WINDOW(window)) return std::nullopt;
  const int scale = scale_of(window);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  if (width <= 0 || height <= 0) return std::nullopt;
  return WindowState{1, x * scale, y * scale, static_cast<std::uint32_t>(width * scale),
                     static_cast<std::uint32_t>(height * scale), false};
}

void register_window_state_persistence(AppHandle& app, GtkWindow* window, const std::filesystem::path& path,
                                       const WindowState& initial) {
  auto persistence = std::make_shared<WindowStatePersistence>(path, initial);
  persistence->maximized.store(gtk_window_is_maximized(window));
  app.manage(persistence);
  auto* tracking = new Tracking{&app, persistence};
  GClosureNotify free_tracking = [](gpointer data, GClosure*) { delete static_cast<Tracking*>(data); };
  // The last handler connected frees the shared data.
  g_signal_connect(window, "configure-event", G_CALLBACK(&on_configure), tracking);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&on_scale_factor), tracking);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&on_window_state), tracking);
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), tracking);
  g_signal_connect_data(window, "destroy", G_CALLBACK(&on_destroy), tracking, free_tracking, static_cast<GConnectFlags>(0));
}

void set_up_window_state(AppHandle& app, GtkWindow* window, const std::filesystem::path& path) {
  if (!window) return;
  auto loaded = load_window_state(path);
  if (loaded) restore_window_state(window, *loaded);
  std::optional<WindowState> current;
  if (!loaded || !loaded->maximized) current = current_geometry(window);
  register_window_state_persistence(app, window, path, initial_normal_state(loaded, current));
}

}  // namespace orvane::app::window
