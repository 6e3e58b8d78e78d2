// The main window's link: one queue, drained on the GTK main thread.
#include "app/window/webview_link.hpp"

#include "app/window/bridge_protocol.hpp"
#include "app/window/page_policy.hpp"

namespace orvane::app::window {
namespace {

// The link a command call carries: the main window, with channel messages
// bound to the page that made the call.
class PageLink : public commands::WindowLink {
 public:
  PageLink(std::shared_ptr<WebViewLink> window, std::uint64_t generation)
      : window_(std::move(window)), generation_(generation) {}

  std::string label() const override { return window_->label(); }
  void emit(std::string_view event, const commands::Json& payload) override { window_->emit(event, payload); }
  void send_channel(std::uint32_t channel_id, const commands::Json& message) override {
    window_->send_channel_to_page(generation_, channel_id, message);
  }
  bool send_channel_text(std::uint32_t channel_id, std::string_view json_text) override {
    return window_->send_channel_text_to_page(generation_, channel_id, json_text);
  }

 private:
  std::shared_ptr<WebViewLink> window_;
  std::uint64_t generation_;
};

}  // namespace

WebViewLink::WebViewLink(std::string label) : label_(std::move(label)) {}

void WebViewLink::emit(std::string_view event, const commands::Json& payload) {
  enqueue(kAnyPage, event_script(event, payload));
}

void WebViewLink::send_channel(std::uint32_t channel_id, const commands::Json& message) {
  enqueue(kAnyPage, channel_script(channel_id, message));
}

bool WebViewLink::send_channel_text(std::uint32_t channel_id, std::string_view json_text) {
  if (!attached_.load()) return false;
  enqueue(kAnyPage, channel_text_script(channel_id, json_text));
  return true;
}

std::shared_ptr<commands::WindowLink> WebViewLink::for_page(std::uint64_t generation) {
  return std::make_shared<PageLink>(shared_from_this(), generation);
}

void WebViewLink::answer(std::uint64_t generation, std::uint64_t call_id, bool resolved,
                         std::string_view json_text) {
  enqueue(generation, answer_script(call_id, resolved, json_text));
}

void WebViewLink::send_channel_to_page(std::uint64_t generation, std::uint32_t channel_id,
                                       const commands::Json& message) {
  enqueue(generation, channel_script(channel_id, message));
}

bool WebViewLink::send_channel_text_to_page(std::uint64_t generation, std::uint32_t channel_id,
                                            std::string_view json_text) {
  if (!attached_.load() || generation != page_generation_.load()) return false;
  enqueue(generation, channel_text_script(channel_id, json_text));
  return true;
}

void WebViewLink::attach(WebKitWebView* web_view) {
  web_view_ = web_view;
  attached_.store(web_view != nullptr);
}

void WebViewLink::detach() {
  attached_.store(false);
  web_view_ = nullptr;
}

void WebViewLink::enqueue(std::uint64_t generation, std::string script) {
  std::lock_guard lock(mutex_);
  queue_.push_back({generation, std::move(script)});
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  // The idle source keeps the link alive until it has run. Deferred even on
  // the GTK thread itself, so an answer never re-enters the code that sent it.
  auto* keep_alive = new std::shared_ptr<WebViewLink>(shared_from_this());
  g_idle_add_full(G_PRIORITY_DEFAULT, &WebViewLink::drain_on_gtk_thread, keep_alive,
                  [](gpointer data) { delete static_cast<std::shared_ptr<WebViewLink>*>(data); });
}

gboolean WebViewLink::drain_on_gtk_thread(gpointer self) {
  (*static_cast<std::shared_ptr<WebViewLink>*>(self))->drain();
  return G_SOURCE_REMOVE;
}

void WebViewLink::drain() {
  std::deque<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    deliveries.swap(queue_);
    drain_scheduled_ = false;
  }
  if (!web_view_) return;
  // Never hand back-end data to a page that is not the application's own.
  const char* uri = webkit_web_view_get_uri(web_view_);
  if (!uri || !is_app_page_uri(uri)) return;
  const std::uint64_t shown = page_generation_.load();
  for (const auto& delivery : deliveries) {
    if (delivery.generation != kAnyPage && delivery.generation != shown) continue;
    webkit_web_view_evaluate_javascript(web_view_, delivery.script.c_str(),
                                        static_cast<gssize>(delivery.script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace orvane::app::window
