// The main window, its web view, the application's URI scheme and the
// command bridge's native end.
#include "app/window/main_window.hpp"

#include <cstdio>

#include <libsoup/soup.h>

#include "app/startup_trace.hpp"
#include "app/window/bridge_protocol.hpp"
#include "app/window/opener.hpp"
#include "app/window/page_policy.hpp"
#include "commands/command_table.hpp"

namespace orvane::app::window {
namespace {

// Serves the embedded front end for one web context. Owned by the web
// context (freed with it); requests arrive on the GTK main thread.
struct SchemeServer {
  std::shared_ptr<const ApplicationContext> context;
  std::shared_ptr<const AssetProvider> assets;
};

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view content_type,
            std::vector<std::uint8_t> body, const std::string& policy) {
  auto* heap_body = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap_body->data(), heap_body->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             heap_body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // With headers given, WebKit takes the type from them, not from the
  // response's content type alone.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& server = *static_cast<SchemeServer*>(data);
  auto answer_error = [&](guint status, const char* reason) {
    std::string_view text = reason;
    finish(request, status, reason, "text/plain", std::vector<std::uint8_t>(text.begin(), text.end()),
           compose_content_security_policy(*server.context, {}));
  };

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_page_uri(uri)) return answer_error(404, "Not Found");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) != "GET") return answer_error(405, "Method Not Allowed");

  // Keys are plain paths; an escaped "/" would name something that is not a
  // file of the table.
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(raw_path ? raw_path : "", "/");
  if (!decoded) return answer_error(404, "Not Found");
  std::string key = decoded;
  g_free(decoded);
  if (key.empty() || key == "/") key = "/index.html";

  auto bytes = server.assets->get(key);
  if (!bytes) return answer_error(404, "Not Found");
  finish(request, 200, "OK", content_type_for(key), std::move(*bytes),
         compose_content_security_policy(*server.context, server.assets->page_hash_sources(key)));
}

WebKitWebContext* create_web_context(const MainWindow::Options& options) {
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (options.website_data_dir) {
    std::string data_dir = options.website_data_dir->string();
    std::string cache_dir = options.website_cache_dir ? options.website_cache_dir->string() : data_dir + "/cache";
    // WebKit would create missing folders, the data folder among them, as
    // 0755; the data folder is private (0700), so they are made here first.
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    g_mkdir_with_parents(cache_dir.c_str(), 0700);
    data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                            data_dir.c_str(), "base-cache-directory",
                                                            cache_dir.c_str(), nullptr));
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &serve_app_request,
                                         new SchemeServer{options.context, options.assets},
                                         [](gpointer data) { delete static_cast<SchemeServer*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure: the page counts as a secure context. CORS-enabled: module scripts
  // and style sheets loaded with crossorigin are allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context;
}

}  // namespace

MainWindow::MainWindow(Options options)
    : options_(std::move(options)), link_(std::make_shared<WebViewLink>(options_.context->main_window.label)) {}

std::unique_ptr<MainWindow> MainWindow::create(GtkApplication* application, Options options) {
  std::unique_ptr<MainWindow> self(new MainWindow(std::move(options)));
  const WindowDefinition& definition = self->options_.context->main_window;

  self->web_context_ = create_web_context(self->options_);
  startup_trace::mark("web context made");
  if (self->options_.automation) {
    webkit_web_context_set_automation_allowed(self->web_context_, TRUE);
    g_signal_connect(self->web_context_, "automation-started", G_CALLBACK(&on_automation_started), self.get());
  }

  self->content_manager_ = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message slips past.
  g_signal_connect(self->content_manager_, "script-message-received::orvane", G_CALLBACK(&on_script_message),
                   self.get());
  webkit_user_content_manager_register_script_message_handler_in_world(self->content_manager_, kBridgeHandlerName,
                                                                       kBridgeWorldName);
  std::string app_pages = app_page_uri("*");
  const char* allow_list[] = {app_pages.c_str(), nullptr};
  std::string relay(bridge_relay_script());
  WebKitUserScript* relay_script =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorldName, allow_list,
                                       nullptr);
  webkit_user_content_manager_add_script(self->content_manager_, relay_script);
  webkit_user_script_unref(relay_script);

  // Only a web view made under automation control may be handed to an
  // automation session; the property is fixed at construction.
  self->web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context_,
                                                 "user-content-manager", self->content_manager_,
                                                 "is-controlled-by-automation", self->options_.automation ? TRUE : FALSE,
                                                 nullptr));
  startup_trace::mark("web view made");
  WebKitSettings* settings = webkit_web_view_get_settings(self->web_view_);
  if (self->options_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  g_signal_connect(self->web_view_, "decide-policy", G_CALLBACK(&on_decide_policy), self.get());
  g_signal_connect(self->web_view_, "create", G_CALLBACK(&on_create), self.get());
  g_signal_connect(self->web_view_, "load-changed", G_CALLBACK(&on_load_changed), self.get());

  GtkWidget* window = application ? gtk_application_window_new(application) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  self->window_ = GTK_WINDOW(window);
  gtk_window_set_title(self->window_, definition.title.c_str());
  gtk_window_set_default_size(self->window_, definition.width, definition.height);
  GdkGeometry limits{};
  limits.min_width = definition.min_width;
  limits.min_height = definition.min_height;
  gtk_window_set_geometry_hints(self->window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (definition.center) gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(self->window_, definition.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(self->window_, definition.decorations ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->web_view_));
  gtk_widget_show(GTK_WIDGET(self->web_view_));
  g_signal_connect(window, "destroy", G_CALLBACK(&on_window_destroy), self.get());

  self->link_->attach(self->web_view_);
  if (definition.visible) self->show();
  return self;
}

MainWindow::~MainWindow() {
  if (automation_session_) {
    g_signal_handlers_disconnect_by_data(automation_session_, this);
    g_object_remove_weak_pointer(G_OBJECT(automation_session_), reinterpret_cast<gpointer*>(&automation_session_));
    automation_session_ = nullptr;
  }
  if (content_manager_) {
    g_signal_handlers_disconnect_by_data(content_manager_, this);
    g_object_unref(content_manager_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    link_->detach();
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (web_context_) {
    g_signal_handlers_disconnect_by_data(web_context_, this);
    g_object_unref(web_context_);
  }
}

void MainWindow::load_entry_page() {
  std::string uri = app_page_uri(options_.context->main_window.url);
  webkit_web_view_load_uri(web_view_, uri.c_str());
}

void MainWindow::show() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::bring_forward() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  if (!window.web_view_) return;
  // The relay runs only on our pages, but the address is what decides: a call
  // arriving while anything else is shown never reaches the command table.
  const char* uri = webkit_web_view_get_uri(window.web_view_);
  if (!uri || !is_app_page_uri(uri)) {
    std::fputs("Orvane dropped a command call from a page that is not its own.\n", stderr);
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  window.handle_call_text(text);
  g_free(text);
}

void MainWindow::handle_call_text(const char* text) {
  ParsedCall parsed = parse_relayed_call(text ? text : "");
  if (!parsed.call) {
    if (parsed.id) {
      link_->answer(link_->page_generation(), *parsed.id, false, compact_json(commands::Json(parsed.error)));
    }
    return;
  }
  IncomingCall& call = *parsed.call;
  const std::uint64_t call_id = call.id;
  // The answer and the call's channel messages belong to this page only.
  const std::uint64_t page = link_->page_generation();
  std::weak_ptr<WebViewLink> weak_link = link_;
  commands::ReplySink sink{
      [weak_link, page, call_id](std::string json_text) {
        if (auto link = weak_link.lock()) link->answer(page, call_id, true, json_text);
      },
      [weak_link, page, call_id](commands::Json rejection) {
        if (auto link = weak_link.lock()) link->answer(page, call_id, false, compact_json(rejection));
      },
  };
  commands::CallRecord record;
  record.name = call.cmd;
  record.payload = std::move(call.args);
  record.window = link_->for_page(page);
  record.reply = commands::ReplyHandle(
      std::move(sink), CommandError(CommandErrorCode::metadata_query_failed, "The command ended without an answer."));
  if (!options_.dispatch(std::move(record))) {
    link_->answer(page, call_id, false, compact_json(commands::Json(commands::command_not_found_message(call.cmd))));
  }
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded or handed to a plug-in from inside the window.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window: other schemes and hosts, and
  // every request for a new window. A link the user followed goes to the
  // desktop's browser instead when open_external_url would open it; scripted
  // loads, frames and scripted clicks (WebKit calls those "link clicked"
  // too) are just dropped.
  auto link = followed_link_to_open(target, webkit_navigation_action_is_user_gesture(action));
  if (link && window.options_.open_web_link) window.options_.open_web_link(*link);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // One window only: a page can never open another web view.
  return nullptr;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  if (startup_trace::enabled()) {
    static constexpr const char* kLoadEvents[] = {"page load started", "page load redirected", "page load committed",
                                                  "page load finished"};
    if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) startup_trace::mark(kLoadEvents[event]);
  }
  if (event == WEBKIT_LOAD_COMMITTED) window.link_->begin_page();
  if (event == WEBKIT_LOAD_FINISHED) window.page_loaded_ = true;
  for (auto& hook : window.page_load_hooks_) hook(window, event);
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  if (window.automation_session_) {
    g_signal_handlers_disconnect_by_data(window.automation_session_, &window);
    g_object_remove_weak_pointer(G_OBJECT(window.automation_session_),
                                 reinterpret_cast<gpointer*>(&window.automation_session_));
  }
  window.automation_session_ = session;
  window.automation_view_given_ = false;
  g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&window.automation_session_));

  // The service matches its capabilities against this name and version.
  WebKitApplicationInfo* info = webkit_application_info_new();
  const ApplicationContext& context = *window.options_.context;
  webkit_application_info_set_name(info, context.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(context.version.c_str(), "%u.%u.%u", &major, &minor, &micro) >= 1)
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);

  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_create_web_view), &window);
  std::fputs("Orvane: an automation session has started.\n", stderr);
}

WebKitWebView* MainWindow::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  // One window only: the session's first browsing context is the main web
  // view; a request for another one is refused.
  if (!window.web_view_ || window.automation_view_given_) return nullptr;
  window.automation_view_given_ = true;
  return window.web_view_;
}

void MainWindow::on_window_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  window.link_->detach();
  window.window_ = nullptr;
  window.web_view_ = nullptr;
}

}  // namespace orvane::app::window
