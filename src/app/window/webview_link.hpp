// WebViewLink: the main window as commands see it (commands::WindowLink).
// Answers, events and channel messages may come from any thread; they join
// one FIFO queue that the GTK main thread drains, evaluating one receiver
// script per item in queue order. So everything reaches the page in the
// order it was sent, and a command's channel messages arrive before its
// answer when it sent them first.
//
// Pages come and go (a reload, the recovery reload): each committed page
// load starts a new page generation. Answers and channel messages belong to
// the page that made the call, so they carry its generation and are dropped
// once another page is shown; the new page's call and channel ids start
// again at 1 and must never be settled by an old page's traffic. Events go
// to whichever page is shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <webkit2/webkit2.h>

#include "commands/call.hpp"

namespace orvane::app::window {

class WebViewLink : public commands::WindowLink, public std::enable_shared_from_this<WebViewLink> {
 public:
  explicit WebViewLink(std::string label);

  std::string label() const override { return label_; }
  void emit(std::string_view event, const commands::Json& payload) override;
  // For the page shown when the message is drained; commands get a
  // page-bound link (for_page) instead.
  void send_channel(std::uint32_t channel_id, const commands::Json& message) override;
  // False once the window is detached.
  bool send_channel_text(std::uint32_t channel_id, std::string_view json_text) override;

  // The page shown now; calls capture it when they arrive.
  std::uint64_t page_generation() const { return page_generation_.load(); }
  // A link whose channel messages go only to page `generation`.
  std::shared_ptr<commands::WindowLink> for_page(std::uint64_t generation);

  // Settles call `call_id` of page `generation`; any thread.
  void answer(std::uint64_t generation, std::uint64_t call_id, bool resolved, std::string_view json_text);
  void send_channel_to_page(std::uint64_t generation, std::uint32_t channel_id, const commands::Json& message);
  // False when page `generation` is no longer shown (its channels are gone)
  // or the window is detached; the message is then not queued.
  bool send_channel_text_to_page(std::uint64_t generation, std::uint32_t channel_id, std::string_view json_text);

  // GTK thread only. A new page load was committed.
  void begin_page() { ++page_generation_; }
  // GTK thread only. Until attached, and after detach, queued items are
  // dropped when drained: there is no page to receive them.
  void attach(WebKitWebView* web_view);
  void detach();

 private:
  // Generation 0: whichever page is shown.
  static constexpr std::uint64_t kAnyPage = 0;
  struct Delivery {
    std::uint64_t generation;
    std::string script;
  };

  void enqueue(std::uint64_t generation, std::string script);
  static gboolean drain_on_gtk_thread(gpointer self);
  void drain();

  const std::string label_;
  std::atomic<std::uint64_t> page_generation_{1};
  // Whether a web view is attached; read from any thread.
  std::atomic<bool> attached_{false};
  std::mutex mutex_;
  std::deque<Delivery> queue_;     // oldest first
  bool drain_scheduled_ = false;   // an idle callback is pending on the GTK thread
  WebKitWebView* web_view_ = nullptr;  // GTK thread only; not owned
};

}  // namespace orvane::app::window
