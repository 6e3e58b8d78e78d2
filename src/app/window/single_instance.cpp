// Registration on the session bus, the second launch's hand-over and the
// running process's answer to it.
#include "app/window/single_instance.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/startup_trace.hpp"
#include "app/window_reveal.hpp"
#include "core/open_requests/delivery.hpp"

namespace orvane::app::window {
namespace {

void report_unchecked(std::string reason) {
  std::replace_if(reason.begin(), reason.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
  std::fprintf(stderr, "Orvane could not check for a running instance: %s\n", reason.c_str());
}

Instance unchecked_instance() {
  // No identifier: GLib neither owns a bus name nor exports anything for it.
  return {gtk_application_new(nullptr,
                              static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE |
                                                             G_APPLICATION_HANDLES_COMMAND_LINE)),
          InstanceRole::unchecked};
}

}  // namespace

std::vector<std::string> split_argument_block(std::string_view block) {
  std::vector<std::string> arguments;
  while (!block.empty()) {
    auto end = block.find('\0');
    arguments.emplace_back(block.substr(0, end));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return arguments;
}

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto arguments = split_argument_block(block);
  // Without /proc the launch still has a program path; its arguments are lost.
  if (arguments.empty()) arguments.emplace_back("orvane");
  return arguments;
}

Instance claim_instance(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) {
    report_unchecked("\"" + identifier + "\" is not a valid application identifier");
    return unchecked_instance();
  }
  // GLib registers an application without a bus as if it were not unique and
  // says nothing; asking for the bus first tells the two cases apart. The
  // connection is the process's shared one, which the application reuses.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    report_unchecked(error ? error->message : "no session bus");
    g_clear_error(&error);
    return unchecked_instance();
  }
  startup_trace::mark("session bus connected");
  GtkApplication* application = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  if (startup_trace::enabled()) {
    // GTK's own start-up handler (gtk_init) runs first, in the registration.
    g_signal_connect(application, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer) { startup_trace::mark("GTK started"); }), nullptr);
  }
  // Join the desktop session, so that its end reaches the application as a
  // quit request (the exit path in desktop.cpp). Read by GTK when the
  // registration below starts the application up.
  g_object_set(application, "register-session", TRUE, nullptr);
  bool registered = g_application_register(G_APPLICATION(application), nullptr, &error);
  g_object_unref(bus);
  if (!registered) {
    report_unchecked(error ? error->message : "the registration failed");
    g_clear_error(&error);
    g_object_unref(application);
    return unchecked_instance();
  }
  return {application,
          g_application_get_is_remote(G_APPLICATION(application)) ? InstanceRole::secondary : InstanceRole::primary};
}

bool hand_over_to_primary(GtkApplication* application, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // On a remote application GLib's run sends the argument list with the
  // working directory to the primary's "command-line" and returns the status
  // the primary answered; a transport failure gives a non-zero status.
  int status = g_application_run(G_APPLICATION(application), static_cast<int>(arguments.size()), argv.data());
  if (status != 0) {
    std::fputs("Orvane could not hand this launch to the running instance.\n", stderr);
    return false;
  }
  return true;
}

HandOver read_hand_over(GApplicationCommandLine* command_line) {
  HandOver hand_over;
  int count = 0;
  gchar** arguments = g_application_command_line_get_arguments(command_line, &count);
  for (int index = 0; index < count; ++index) hand_over.arguments.emplace_back(arguments[index]);
  g_strfreev(arguments);
  if (const gchar* cwd = g_application_command_line_get_cwd(command_line)) hand_over.working_directory = cwd;
  return hand_over;
}

bool is_agent_launch(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return false;
  if (arguments[1] == "mcp") return true;
  return std::find(arguments.begin() + 1, arguments.end(), "--mcp-background") != arguments.end();
}

void receive_hand_over(AppHandle& app, const HandOver& hand_over) {
  // An agent client starting its bridge must not pull the window in front
  // of the user.
  if (is_agent_launch(hand_over.arguments)) return;
  focus_main_window(app);
  std::vector<std::string> rest;
  if (!hand_over.arguments.empty()) rest.assign(hand_over.arguments.begin() + 1, hand_over.arguments.end());
  receive_open_arguments(app, rest, hand_over.working_directory);
}

void receive_open_arguments(AppHandle& app, const std::vector<std::string>& arguments,
                            const std::filesystem::path& working_directory) {
  open_requests::receive_args(app, arguments, working_directory);
}

}  // namespace orvane::app::window
