// MainWindow: the one GTK window labelled "main" with its WebKit web view, the
// application's URI scheme that serves the embedded front end, the command
// bridge, and the navigation rules that keep the web view on the
// application's own pages.
//
// Who may call the command table: only the page in the top frame of this web
// view, while the web view shows a page of orvane://localhost. The message
// handler exists only in the relay's script world, the relay is injected only
// into the top frame of orvane://localhost pages, and every message is
// checked again against the web view's current address before it is
// dispatched. Calls from anywhere else are dropped and never reach the table.
//
// Code that holds only the application handle reaches the window through
// MainWindowShell (window_shell_gtk.hpp).
//
// Automation (Options::automation, an "--automation" launch, for end-to-end
// tests only): the web context accepts a WebDriver service's automation
// session, and the session's first request for a browsing context is
// answered with this window's web view, which then shows the application's
// own page as always. The inspector server that the service connects to is
// started by WebKit itself when WEBKIT_INSPECTOR_SERVER names its address
// (WebKitWebDriver sets it for the process it starts). The page's console
// messages, uncaught script errors among them, are written out by WebKit
// (they arrive on standard error, "CONSOLE JS ERROR ..."), where a test can
// read them.
//
// All methods run on the GTK main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_handle.hpp"
#include "app/context.hpp"
#include "app/window/assets.hpp"
#include "app/window/webview_link.hpp"
#include "commands/call.hpp"

namespace orvane::app::window {

class MainWindow {
 public:
  // Hands a call to the command table; false when the name is not in it (the
  // call was then released unanswered).
  using Dispatcher = std::function<bool(commands::CallRecord)>;
  // Receives the web view's page-load events (started, committed, finished).
  using PageLoadHook = std::function<void(MainWindow&, WebKitLoadEvent)>;

  struct Options {
    std::shared_ptr<const ApplicationContext> context;
    std::shared_ptr<const AssetProvider> assets;
    Dispatcher dispatch;
    // Where the web view keeps its storage (local storage, caches); nothing
    // is kept on disk when absent.
    std::optional<std::filesystem::path> website_data_dir;
    std::optional<std::filesystem::path> website_cache_dir;
    // Receives http(s) links the page tried to follow.
    std::function<void(const std::string& uri)> open_web_link;
    // Lets a WebDriver service drive the window (tests only).
    bool automation = false;
  };

  // Creates the window (hidden, unless the window definition says visible)
  // and its web view. `application` may be null (tests).
  static std::unique_ptr<MainWindow> create(GtkApplication* application, Options options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const std::shared_ptr<WebViewLink>& link() const { return link_; }

  void add_page_load_hook(PageLoadHook hook) { page_load_hooks_.push_back(std::move(hook)); }
  // Loads the window definition's page ("orvane://localhost/index.html").
  void load_entry_page();
  void show();
  // Un-minimises, shows and focuses the window.
  void bring_forward();
  // A page has finished loading in the web view at least once; never cleared.
  bool page_loaded() const { return page_loaded_; }

 private:
  explicit MainWindow(Options options);

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer self);

  void handle_call_text(const char* text);

  Options options_;
  std::shared_ptr<WebViewLink> link_;
  std::vector<PageLoadHook> page_load_hooks_;
  bool page_loaded_ = false;
  GtkWindow* window_ = nullptr;             // owned by GTK; null once destroyed
  WebKitWebView* web_view_ = nullptr;       // child of window_
  WebKitUserContentManager* content_manager_ = nullptr;  // one reference held
  WebKitWebContext* web_context_ = nullptr;              // one reference held
  // The current automation session (owned by WebKit; a weak pointer, null
  // once it is gone) and whether it has been given the web view.
  WebKitAutomationSession* automation_session_ = nullptr;
  bool automation_view_given_ = false;
};

}  // namespace orvane::app::window
