// A stand-in for the desktop's session manager on a private session bus, for
// the window exit test: it owns "org.gnome.SessionManager", registers the
// clients that ask (GTK applications with "register-session"), and on
// SIGUSR1 asks them whether the session may end (the signal
// "QueryEndSession"), as a session manager does at log-out.
//
// Standard output, one line each: "ready" once the name is owned,
// "registered <app id>" for each client, "query-end sent", and
// "end-session-response <bool>" for each answer.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" name="is_ok" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
    </method>
    <signal name="QueryEndSession"><arg type="u" name="flags"/></signal>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;

void say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "RegisterClient") {
    const char* app_id = nullptr;
    const char* startup_id = nullptr;
    g_variant_get(parameters, "(&s&s)", &app_id, &startup_id);
    std::printf("registered %s\n", app_id);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
  } else if (name == "Inhibit") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (name == "IsInhibited") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "EndSessionResponse") {
    gboolean is_ok = FALSE;
    const char* reason = nullptr;
    g_variant_get(parameters, "(b&s)", &is_ok, &reason);
    say(is_ok ? "end-session-response true" : "end-session-response false");
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

gboolean send_query_end(gpointer) {
  g_dbus_connection_emit_signal(bus, nullptr, kClientPath, "org.gnome.SessionManager.ClientPrivate", "QueryEndSession",
                                g_variant_new("(u)", 0u), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  say("query-end sent");
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "fake session manager: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  g_dbus_connection_register_object(bus, kClientPath, node->interfaces[1], &vtable, nullptr, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.gnome.SessionManager", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  if (result != 1) {
    std::fprintf(stderr, "fake session manager: could not own the name\n");
    return 1;
  }
  say("ready");
  g_unix_signal_add(SIGUSR1, send_query_end, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
