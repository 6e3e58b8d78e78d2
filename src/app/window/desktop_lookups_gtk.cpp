// DesktopLookups over GTK (see desktop_lookups_gtk.hpp).
//
// The caller (a blocking-pool thread) hands a job to the main loop with
// g_main_context_invoke and waits on a shared answer. The clipboard is read
// with GTK's asynchronous request, so the main loop keeps running while the
// clipboard's owner answers; a clipboard that has not answered after 10
// seconds counts as unreadable (its late answer is dropped). The file
// chooser is shown without blocking the main loop and answered from its
// "response" signal; its caller waits until the user closes it.
#include "app/window/desktop_lookups_gtk.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/desktop_lookups.hpp"
#include "core/text/unicode.hpp"

namespace orvane::app::window {
namespace {

// An answer handed from the main thread to the waiting thread.
struct Answer {
  std::mutex mutex;
  std::condition_variable ready_signal;
  bool ready = false;
  std::optional<std::string> value;

  void set(std::optional<std::string> text) {
    {
      std::lock_guard lock(mutex);
      if (ready) return;
      value = std::move(text);
      ready = true;
    }
    ready_signal.notify_all();
  }
};

// Keeps the answer alive across the GTK callbacks.
struct Request {
  std::shared_ptr<Answer> answer;
  FileDialogFilter filter;
};

template <class Job>
void run_on_main(Job* job, gboolean (*run)(gpointer)) {
  g_main_context_invoke(nullptr, run, job);
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  request->answer->set(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

gboolean request_clipboard(gpointer data) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    request->answer->set(std::nullopt);
    return G_SOURCE_REMOVE;
  }
  gtk_clipboard_request_text(clipboard, on_clipboard_text, data);
  return G_SOURCE_REMOVE;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file_name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = text::to_utf8_lossy(file_name);
      g_free(file_name);
    }
  }
  request->answer->set(std::move(chosen));
  g_object_unref(dialog);
}

gboolean show_file_dialog(gpointer data) {
  auto* request = static_cast<Request*>(data);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request->filter.name.c_str());
  for (const std::string& extension : request->filter.extensions) {
    gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the filter
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

class GtkDesktopLookups final : public DesktopLookups {
 public:
  std::optional<std::string> clipboard_text() override {
    auto answer = std::make_shared<Answer>();
    run_on_main(new Request{answer, {}}, request_clipboard);
    std::unique_lock lock(answer->mutex);
    if (!answer->ready_signal.wait_for(lock, std::chrono::seconds(10), [&] { return answer->ready; })) {
      return std::nullopt;
    }
    return answer->value;
  }

  std::optional<std::string> choose_file(const FileDialogFilter& filter) override {
    auto answer = std::make_shared<Answer>();
    run_on_main(new Request{answer, filter}, show_file_dialog);
    std::unique_lock lock(answer->mutex);
    answer->ready_signal.wait(lock, [&] { return answer->ready; });
    return answer->value;
  }
};

}  // namespace

void install_desktop_lookups(AppHandle& app) {
  app.manage(std::shared_ptr<DesktopLookups>(std::make_shared<GtkDesktopLookups>()));
}

}  // namespace orvane::app::window
